#include "stream/broadcaster.h"

#include "common/reconnectpolicy.h"
#include "stream/listenbuffer.h"
#include "stream/mp3encoder.h"
#include "stream/pcmconverter.h"
#include "stream/sendpacer.h"

#include <QRandomGenerator>

#include <utility>

namespace stream {

namespace {

using Clock = std::chrono::steady_clock;

// Sound from the player waits for the sender no longer than this; a stalled sender drops
// the oldest rather than hold up the player or grow.
constexpr long kQueueSeconds = 2;

std::size_t framesOf(std::chrono::milliseconds time) {
    return std::size_t(time.count() * PcmConverter::kRate / 1000);
}

qint64 msOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace

Broadcaster::Broadcaster(int kbps, UplinkMaker makeUplink, BroadcastTimings timings)
    : kbps_(std::clamp(kbps, Mp3Encoder::kMinKbps, Mp3Encoder::kMaxKbps)),
      makeUplink_(std::move(makeUplink)), timings_(timings) {}

Broadcaster::~Broadcaster() {
    stop();
}

void Broadcaster::setReport(Report report) {
    auto shared = report ? std::make_shared<const Report>(std::move(report)) : nullptr;
    std::lock_guard lock(mutex_);
    report_ = std::move(shared);
}

void Broadcaster::start() {
    if (running_.exchange(true))
        return;
    quit_ = false;
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        queuedFrames_ = 0;
        status_ = {BroadcastStatus::Link::Connecting, {}, kbps_, -1};
    }
    sender_ = std::thread([this] { run(); });
}

void Broadcaster::stop() {
    if (!running_.load())
        return;
    quit_ = true;
    wake_.notify_all();
    sender_.join();
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedFrames_ = 0;
    status_ = {};
    running_ = false;
}

BroadcastStatus Broadcaster::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void Broadcaster::songStarted(const QString& title) {
    std::lock_guard lock(mutex_);
    lastTitle_ = title;
    if (running_.load())
        queue_.push_back({0, 0, {}, title});
}

void Broadcaster::write(const std::int16_t* samples, std::size_t frames, long rate, int channels) {
    if (!running_.load() || frames == 0 || rate <= 0 || channels <= 0)
        return;
    Block block{rate,
                channels,
                std::vector<std::int16_t>(samples, samples + frames * std::size_t(channels)),
                {}};
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(block));
    queuedFrames_ += frames;
    // Only a sender that has stopped taking lets this grow: the oldest sound goes.
    while (queuedFrames_ > std::size_t(rate * kQueueSeconds) && queue_.size() > 1) {
        Block& oldest = queue_.front();
        if (oldest.title.isEmpty())
            queuedFrames_ -= oldest.samples.size() / std::size_t(oldest.channels);
        else
            lastTitle_ = oldest.title;
        queue_.pop_front();
    }
}

void Broadcaster::setLink(BroadcastStatus::Link link, const QString& reason) {
    std::lock_guard lock(mutex_);
    status_.link = link;
    status_.reason = reason;
    if (link != BroadcastStatus::Link::Connected)
        status_.listeners = -1;
}

void Broadcaster::tell(const QString& line) {
    std::shared_ptr<const Report> report;
    {
        std::lock_guard lock(mutex_);
        report = report_;
    }
    if (report)
        (*report)(line);
}

void Broadcaster::run() {
    using Link = BroadcastStatus::Link;
    PcmConverter converter;
    Mp3Encoder encoder(kbps_);
    ListenBuffer buffer(framesOf(timings_.prime), framesOf(timings_.most));
    SendPacer pacer(PcmConverter::kRate, timings_.slack);
    common::ReconnectPolicy backoff(int(timings_.retryMin.count()), int(timings_.retryMax.count()),
                                    int(timings_.retryStable.count()));
    std::unique_ptr<Uplink> uplink = makeUplink_();

    constexpr std::size_t chunk = Mp3Encoder::kFrameSamples;
    std::vector<std::int16_t> converted;
    std::vector<std::int16_t> pcm(chunk * PcmConverter::kChannels);
    std::vector<unsigned char> mp3;
    std::deque<Block> blocks;
    QString title;
    {
        std::lock_guard lock(mutex_);
        title = lastTitle_;
    }
    bool titleSent = false;
    Link link = Link::Connecting;
    auto nextTry = Clock::now();
    auto nextListenerLook = Clock::now();

    // Told once a loss, not at every retry.
    bool lossTold = false;
    const auto lose = [&](const QString& why) {
        uplink->close();
        const auto wait = std::chrono::milliseconds(
            backoff.linkLost(msOf(Clock::now()), QRandomGenerator::global()->generateDouble()));
        nextTry = Clock::now() + wait;
        link = Link::Reconnecting;
        setLink(link, why);
        if (!std::exchange(lossTold, true))
            tell(QStringLiteral("listen along: %1; trying again").arg(why));
    };

    pacer.start(Clock::now().time_since_epoch());
    while (!quit_.load()) {
        if ((link == Link::Connecting || link == Link::Reconnecting) && Clock::now() >= nextTry) {
            QString why;
            switch (uplink->open(&why, quit_)) {
            case Uplink::Opened::Ok:
                link = Link::Connected;
                setLink(link, {});
                backoff.linkUp(msOf(Clock::now()));
                titleSent = false;
                if (std::exchange(lossTold, false))
                    tell(QStringLiteral("listen along: back on the air"));
                // The server lists the mount once its first sound is in.
                nextListenerLook = Clock::now() + std::chrono::seconds(1);
                break;
            case Uplink::Opened::Refused:
                link = Link::Refused;
                setLink(link, why);
                tell(QStringLiteral("listen along: refused: %1").arg(why));
                break;
            case Uplink::Opened::Lost:
                if (quit_.load())
                    break;
                lose(why);
                break;
            }
        }

        {
            std::lock_guard lock(mutex_);
            blocks.swap(queue_);
            queuedFrames_ = 0;
        }
        for (Block& block : blocks) {
            if (!block.title.isEmpty()) {
                title = block.title;
                titleSent = false;
                continue;
            }
            converted.clear();
            converter.convert(block.samples.data(),
                              block.samples.size() / std::size_t(block.channels), block.rate,
                              block.channels, converted);
            buffer.push(converted.data(), converted.size() / PcmConverter::kChannels);
        }
        blocks.clear();

        // Sent once a song (and again after a reconnect); a server that refuses a title
        // is not asked again for the same song.
        if (link == Link::Connected && !titleSent && !title.isEmpty()) {
            uplink->setTitle(title);
            titleSent = true;
        }

        mp3.clear();
        for (std::int64_t due = pacer.due(Clock::now().time_since_epoch());
             due >= std::int64_t(chunk); due -= std::int64_t(chunk)) {
            buffer.take(pcm.data(), chunk);
            if (link == Link::Connected)
                encoder.encode(pcm.data(), chunk, mp3);
            pacer.sent(std::int64_t(chunk));
        }
        if (link == Link::Connected && !mp3.empty()) {
            QString why;
            if (!uplink->send(mp3.data(), mp3.size(), &why))
                lose(why);
        }
        if (link == Link::Connected && Clock::now() >= nextListenerLook) {
            const int listeners = uplink->listeners();
            std::lock_guard lock(mutex_);
            status_.listeners = listeners;
            nextListenerLook = Clock::now() + timings_.listenerLook;
        }

        const auto wakeAt = Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(pacer.dueAt(std::int64_t(chunk))));
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, wakeAt, [this] { return quit_.load(); });
    }
    if (link == Link::Connected) {
        mp3.clear();
        encoder.flush(mp3);
        QString ignored;
        if (!mp3.empty())
            uplink->send(mp3.data(), mp3.size(), &ignored);
    }
    uplink->close();
}

} // namespace stream
