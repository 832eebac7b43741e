#include "stream/broadcaster.h"

#include "common/reconnectpolicy.h"
#include "stream/listenbuffer.h"
#include "stream/mp3encoder.h"
#include "stream/pcmconverter.h"
#include "stream/sendpacer.h"

#include <QRandomGenerator>

#include <condition_variable>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace stream {

namespace {

using Clock = std::chrono::steady_clock;
using Link = BroadcastStatus::Link;

// Sound from the player waits for the sender no longer than this; a stalled sender drops
// the oldest rather than hold up the player or grow.
constexpr long kQueueSeconds = 2;

// Multiplying before dividing keeps the precision: a rate that is no multiple of 1000 loses less
// than one frame.
std::size_t framesOf(std::chrono::milliseconds time) {
    return std::size_t(time.count() * PcmConverter::kRate / 1000);
}

qint64 msOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

struct Block {
    long rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;
    QString title;    // set for a new song's start; no sound then
    bool cut = false; // the sound before it is not to be heard
};

} // namespace

// What one start() shares between the caller and its threads. The threads hold it too,
// so that threads left to end by themselves after a stop never touch a Broadcaster that is
// gone.
struct Broadcaster::Shared {
    Shared(int kbps, BroadcastTimings timings, EncodingLibraries libraries,
           std::shared_ptr<Uplink> uplink)
        : kbps(kbps), timings(timings), libraries(libraries), uplink(std::move(uplink)) {}

    const int kbps;
    const BroadcastTimings timings;
    const EncodingLibraries libraries;
    const std::shared_ptr<Uplink> uplink;
    std::atomic<bool> quit{false};

    std::mutex mutex;
    std::condition_variable senderWake; // quit
    std::condition_variable askerWake;  // a title or a count wanted, or quit
    std::condition_variable ended;      // a thread has ended
    // Guarded by mutex.
    int threads = 3;
    std::deque<Block> queue;
    std::size_t queuedFrames = 0;
    QString title;                     // the song's when the stream starts, or one dropped
    std::optional<QString> titleToSet; // for the titles' thread; the newest wins
    bool countWanted = false;
    int countAsked = 0;
    BroadcastStatus status;
    std::shared_ptr<const Broadcaster::Report> report;

    void tell(BroadcastNews news, const QString& line) {
        std::shared_ptr<const Report> to;
        {
            std::lock_guard lock(mutex);
            to = report;
        }
        if (to)
            (*to)(news, line);
    }
    void setLink(Link link, const QString& reason) {
        std::lock_guard lock(mutex);
        status.link = link;
        status.reason = reason;
        if (link != Link::Connected)
            status.listeners = -1;
    }
    void threadEnded() {
        std::lock_guard lock(mutex);
        --threads;
        ended.notify_all();
    }
};

namespace {

// The sender's loop: connect when due, take the player's sound, have the title set, send
// what the clock says is due, have the listeners counted, sleep until the next chunk.
class Sender {
  public:
    explicit Sender(Broadcaster::Shared& s)
        : s_(s), converter_(s.libraries.soxr), encoder_(s.kbps, s.libraries.lame),
          buffer_(framesOf(s.timings.prime), framesOf(s.timings.most)),
          pacer_(PcmConverter::kRate, s.timings.slack),
          backoff_(int(s.timings.retryMin.count()), int(s.timings.retryMax.count()),
                   int(s.timings.retryStable.count())),
          pcm_(kChunk * PcmConverter::kChannels) {}

    void run() {
        {
            std::lock_guard lock(s_.mutex);
            title_ = std::exchange(s_.title, {});
        }
        checkEncoding();
        // A frame goes out as its first sound falls due, not once all of it has: a listener
        // hears a change a frame sooner, and the stream runs a frame ahead of the clock.
        pacer_.start(Clock::now().time_since_epoch() - kFrameTime);
        while (!s_.quit.load()) {
            connectIfDue();
            takeQueued();
            askForTitle();
            sendDueSound();
            askForCount();
            sleepUntilNextChunk();
        }
        finish();
    }

  private:
    static constexpr std::size_t kChunk = Mp3Encoder::kFrameSamples;
    static constexpr std::chrono::nanoseconds kFrameTime{std::int64_t(kChunk) * 1'000'000'000 /
                                                         PcmConverter::kRate};

    bool connected() const { return link_ == Link::Connected; }

    // Without its libraries the stream cannot be sent: it is not tried until the next start.
    // Both are loaded here, so that no song of another rate loads one while on the air.
    void checkEncoding() {
        QString why = encoder_.error();
        if (why.isEmpty())
            converter_.load(&why);
        if (why.isEmpty())
            return;
        link_ = Link::Unable;
        s_.setLink(link_, why);
        s_.tell(BroadcastNews::Unable, QStringLiteral("listen along cannot start: %1").arg(why));
    }

    void connectIfDue() {
        if ((link_ != Link::Connecting && link_ != Link::Reconnecting) || Clock::now() < nextTry_)
            return;
        QString why;
        switch (s_.uplink->open(&why, s_.quit)) {
        case Uplink::Opened::Ok:
            onTheAir();
            break;
        case Uplink::Opened::Refused:
            link_ = Link::Refused;
            s_.setLink(link_, why);
            s_.tell(BroadcastNews::Refused, QStringLiteral("listen along: refused: %1").arg(why));
            break;
        case Uplink::Opened::Lost:
            if (!s_.quit.load())
                lose(why);
            break;
        }
    }

    void onTheAir() {
        link_ = Link::Connected;
        s_.setLink(link_, {});
        backoff_.linkUp(msOf(Clock::now()));
        titleSent_ = false;
        const bool wasLost = std::exchange(lossTold_, false);
        if (!std::exchange(onAirTold_, true))
            s_.tell(BroadcastNews::OnAir, QStringLiteral("listen along: on the air"));
        else if (wasLost)
            s_.tell(BroadcastNews::Back, QStringLiteral("listen along: back on the air"));
        // The server lists the mount once its first sound is in.
        nextCount_ = Clock::now() + std::chrono::seconds(1);
    }

    // Told once a loss, not at every retry.
    void lose(const QString& why) {
        s_.uplink->close();
        const auto wait = std::chrono::milliseconds(
            backoff_.linkLost(msOf(Clock::now()), QRandomGenerator::global()->generateDouble()));
        nextTry_ = Clock::now() + wait;
        link_ = Link::Reconnecting;
        s_.setLink(link_, why);
        if (!std::exchange(lossTold_, true))
            s_.tell(BroadcastNews::Lost, QStringLiteral("listen along: %1; trying again").arg(why));
    }

    void takeQueued() {
        {
            std::lock_guard lock(s_.mutex);
            blocks_.swap(s_.queue);
            s_.queuedFrames = 0;
            if (!s_.title.isEmpty()) {
                title_ = std::exchange(s_.title, {});
                titleSent_ = false;
            }
        }
        for (Block& block : blocks_) {
            if (block.cut) {
                buffer_.cut();
                continue;
            }
            if (!block.title.isEmpty()) {
                title_ = block.title;
                titleSent_ = false;
                continue;
            }
            converted_.clear();
            converter_.convert(block.samples.data(),
                               block.samples.size() / std::size_t(block.channels), block.rate,
                               block.channels, converted_);
            buffer_.push(converted_.data(), converted_.size() / PcmConverter::kChannels);
        }
        blocks_.clear();
    }

    // Asked once a song (and again after a reconnect); a server that refuses a title is not
    // asked again for the same song.
    void askForTitle() {
        if (!connected() || titleSent_ || title_.isEmpty())
            return;
        titleSent_ = true;
        std::lock_guard lock(s_.mutex);
        s_.titleToSet = title_;
        s_.askerWake.notify_all();
    }

    void sendDueSound() {
        mp3_.clear();
        for (std::int64_t due = pacer_.due(Clock::now().time_since_epoch());
             due >= std::int64_t(kChunk); due -= std::int64_t(kChunk)) {
            buffer_.take(pcm_.data(), kChunk);
            if (connected())
                encoder_.encode(pcm_.data(), kChunk, mp3_);
            pacer_.sent(std::int64_t(kChunk));
        }
        QString why;
        if (connected() && !mp3_.empty() && !s_.uplink->send(mp3_.data(), mp3_.size(), &why))
            lose(why);
    }

    void askForCount() {
        if (!connected() || Clock::now() < nextCount_)
            return;
        nextCount_ = Clock::now() + s_.timings.listenerLook;
        std::lock_guard lock(s_.mutex);
        s_.countWanted = true;
        s_.askerWake.notify_all();
    }

    void sleepUntilNextChunk() {
        const auto wakeAt = Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(pacer_.dueAt(std::int64_t(kChunk))));
        std::unique_lock lock(s_.mutex);
        s_.senderWake.wait_until(lock, wakeAt, [this] { return s_.quit.load(); });
    }

    // The encoder's last frames, then the end of the stream.
    void finish() {
        if (connected()) {
            mp3_.clear();
            encoder_.flush(mp3_);
            QString ignored;
            if (!mp3_.empty())
                s_.uplink->send(mp3_.data(), mp3_.size(), &ignored);
        }
        s_.uplink->close();
    }

    Broadcaster::Shared& s_;
    PcmConverter converter_;
    Mp3Encoder encoder_;
    ListenBuffer buffer_;
    SendPacer pacer_;
    common::ReconnectPolicy backoff_;
    std::vector<std::int16_t> converted_;
    std::vector<std::int16_t> pcm_;
    std::vector<unsigned char> mp3_;
    std::deque<Block> blocks_;
    QString title_;
    bool titleSent_ = false;
    Link link_ = Link::Connecting;
    Clock::time_point nextTry_ = Clock::now();
    Clock::time_point nextCount_ = Clock::now();
    bool lossTold_ = false;
    bool onAirTold_ = false;
};

// The askers' loops: each waits for its question and asks the server, however long it takes
// to answer, while the sender goes on; a title that hangs holds up no count.
void setTitles(Broadcaster::Shared& s) {
    for (;;) {
        QString title;
        {
            std::unique_lock lock(s.mutex);
            s.askerWake.wait(lock, [&] { return s.quit.load() || s.titleToSet; });
            if (s.quit.load())
                return;
            title = *std::exchange(s.titleToSet, std::nullopt);
        }
        s.uplink->setTitle(title, s.quit);
    }
}

void countListeners(Broadcaster::Shared& s) {
    for (;;) {
        int counting = 0;
        {
            std::unique_lock lock(s.mutex);
            s.askerWake.wait(lock, [&] { return s.quit.load() || s.countWanted; });
            if (s.quit.load())
                return;
            s.countWanted = false;
            counting = s.countAsked;
            if (s.status.link != Link::Connected) {
                s.status.listenersAsked = counting;
                continue;
            }
        }
        const int listeners = s.uplink->listeners(s.quit);
        std::lock_guard lock(s.mutex);
        if (s.status.link == Link::Connected)
            s.status.listeners = listeners;
        s.status.listenersAsked = std::max(s.status.listenersAsked, counting);
    }
}

} // namespace

Broadcaster::Broadcaster(int kbps, UplinkMaker makeUplink, BroadcastTimings timings,
                         EncodingLibraries libraries)
    : kbps_(std::clamp(kbps, Mp3Encoder::kMinKbps, Mp3Encoder::kMaxKbps)),
      makeUplink_(std::move(makeUplink)), timings_(timings), libraries_(libraries) {}

Broadcaster::~Broadcaster() {
    stop();
}

std::shared_ptr<Broadcaster::Shared> Broadcaster::current() const {
    std::lock_guard lock(mutex_);
    return shared_;
}

void Broadcaster::setReport(Report report) {
    auto shared = report ? std::make_shared<const Report>(std::move(report)) : nullptr;
    std::lock_guard lock(mutex_);
    report_ = shared;
    if (shared_) {
        std::lock_guard sharedLock(shared_->mutex);
        shared_->report = std::move(shared);
    }
}

void Broadcaster::start() {
    std::lock_guard lock(mutex_);
    if (shared_)
        return;
    auto s = std::make_shared<Shared>(kbps_, timings_, libraries_,
                                      std::shared_ptr<Uplink>(makeUplink_()));
    s->title = lastTitle_;
    s->status = {Link::Connecting, {}, kbps_, -1, 0};
    s->report = report_;
    shared_ = s;
    sender_ = std::thread([s] {
        Sender(*s).run();
        s->threadEnded();
    });
    titler_ = std::thread([s] {
        setTitles(*s);
        s->threadEnded();
    });
    counter_ = std::thread([s] {
        countListeners(*s);
        s->threadEnded();
    });
}

void Broadcaster::stop() {
    std::shared_ptr<Shared> s;
    std::thread threads[3];
    {
        std::lock_guard lock(mutex_);
        s = std::exchange(shared_, nullptr);
        threads[0] = std::move(sender_);
        threads[1] = std::move(titler_);
        threads[2] = std::move(counter_);
    }
    if (!s)
        return;
    bool ended = false;
    {
        std::unique_lock lock(s->mutex);
        s->quit = true;
        s->senderWake.notify_all();
        s->askerWake.notify_all();
        ended = s->ended.wait_for(lock, s->timings.stopWait, [&] { return s->threads == 0; });
        if (!ended)
            s->report = nullptr;
    }
    if (ended) {
        for (std::thread& t : threads)
            t.join();
        return;
    }
    // Held up by the server (or a name lookup): the threads end by themselves once their
    // sockets are shut down, and keep what they use alive until then.
    s->uplink->abandon();
    for (std::thread& t : threads)
        t.detach();
}

bool Broadcaster::running() const {
    return current() != nullptr;
}

BroadcastStatus Broadcaster::status() const {
    const std::shared_ptr<Shared> s = current();
    if (!s)
        return {};
    std::lock_guard lock(s->mutex);
    return s->status;
}

int Broadcaster::askListeners() {
    const std::shared_ptr<Shared> s = current();
    if (!s)
        return 0;
    std::lock_guard lock(s->mutex);
    s->countWanted = true;
    s->askerWake.notify_all();
    return ++s->countAsked;
}

void Broadcaster::songStarted(const QString& title) {
    std::shared_ptr<Shared> s;
    {
        std::lock_guard lock(mutex_);
        lastTitle_ = title;
        s = shared_;
    }
    if (!s)
        return;
    std::lock_guard lock(s->mutex);
    s->queue.push_back({0, 0, {}, title});
}

void Broadcaster::cut() {
    const std::shared_ptr<Shared> s = current();
    if (!s)
        return;
    std::lock_guard lock(s->mutex);
    // What is still queued goes at once; what the sender holds, when it takes this.
    for (auto it = s->queue.begin(); it != s->queue.end();)
        if (it->title.isEmpty() && !it->cut) {
            s->queuedFrames -= it->samples.size() / std::size_t(it->channels);
            it = s->queue.erase(it);
        } else
            ++it;
    Block mark;
    mark.cut = true;
    s->queue.push_back(std::move(mark));
}

void Broadcaster::write(const std::int16_t* samples, std::size_t frames, long rate, int channels) {
    if (frames == 0 || rate <= 0 || channels <= 0)
        return;
    const std::shared_ptr<Shared> s = current();
    if (!s)
        return;
    Block block{rate,
                channels,
                std::vector<std::int16_t>(samples, samples + frames * std::size_t(channels)),
                {}};
    std::lock_guard lock(s->mutex);
    s->queue.push_back(std::move(block));
    s->queuedFrames += frames;
    // Only a sender that has stopped taking lets this grow: the oldest sound goes, a title
    // among it is kept for the sender.
    while (s->queuedFrames > std::size_t(rate * kQueueSeconds) && s->queue.size() > 1) {
        Block& oldest = s->queue.front();
        if (oldest.title.isEmpty())
            s->queuedFrames -= oldest.samples.size() / std::size_t(oldest.channels);
        else
            s->title = oldest.title;
        s->queue.pop_front();
    }
}

} // namespace stream
