#include "player/mp3player.h"

#include "player/mp3fileinfo.h"
#include "player/nulloutput.h"
#include "player/songfile.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace player {

namespace {

// Random bytes named ".mp3" would otherwise be searched to their end for a frame.
constexpr std::int64_t probeBudget = 64 * 1024;
// A question about the length waits no longer for a scan (a slow disk, a huge file): the
// estimate is answered then.
constexpr auto scanWaitLimit = std::chrono::seconds(10);
// How often, in milliseconds, a waiting event loop wakes to look at scanning_ again.
constexpr int scanLookMs = 5;

// The file as libmpg123 reads it: only the bytes between the tags, a read budget while probing,
// and a flag that aborts a scan. Tag bytes could otherwise be taken for frames and heard.
// libmpg123 asks for a frame at a time; reading ahead spares a system call per frame, which
// is most of the time a scan for the length takes.
struct FileSource {
    int fd = -1;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t at = 0;
    std::int64_t budget = std::numeric_limits<std::int64_t>::max();
    std::shared_ptr<std::atomic<bool>> cancel;
    std::vector<char> ahead;
    std::int64_t aheadAt = 0; // file offset of ahead[0]

    ~FileSource() {
        if (fd >= 0)
            ::close(fd);
    }
};

constexpr std::size_t readAheadBytes = 64 * 1024;

ssize_t readAt(int fd, void* into, std::size_t bytes, std::int64_t at) {
    ssize_t got;
    do
        got = ::pread(fd, into, bytes, off_t(at));
    while (got < 0 && errno == EINTR);
    return got;
}

mpg123_ssize_t readSource(void* handle, void* buffer, size_t bytes) {
    auto* source = static_cast<FileSource*>(handle);
    if (source->cancel && source->cancel->load())
        return -1;
    const std::int64_t left = std::min(source->budget, source->end - source->at);
    if (left <= 0)
        return 0;
    bytes = static_cast<size_t>(std::min<std::int64_t>(std::int64_t(bytes), left));
    const std::int64_t aheadEnd = source->aheadAt + std::int64_t(source->ahead.size());
    if ((source->at < source->aheadAt || source->at >= aheadEnd) && bytes < readAheadBytes) {
        source->ahead.resize(std::size_t(std::min<std::int64_t>(readAheadBytes, left)));
        const ssize_t got =
            readAt(source->fd, source->ahead.data(), source->ahead.size(), source->at);
        source->ahead.resize(got > 0 ? std::size_t(got) : 0);
        source->aheadAt = source->at;
        if (got < 0)
            return -1;
    }
    ssize_t got;
    if (source->at >= source->aheadAt &&
        source->at < source->aheadAt + std::int64_t(source->ahead.size())) {
        const std::size_t from = std::size_t(source->at - source->aheadAt);
        got = ssize_t(std::min(bytes, source->ahead.size() - from));
        std::memcpy(buffer, source->ahead.data() + from, std::size_t(got));
    } else {
        got = readAt(source->fd, buffer, bytes, source->at);
    }
    if (got > 0) {
        source->budget -= got;
        source->at += got;
    }
    return got;
}

off_t seekSource(void* handle, off_t offset, int whence) {
    auto* source = static_cast<FileSource*>(handle);
    const std::int64_t base = whence == SEEK_SET   ? source->start
                              : whence == SEEK_CUR ? source->at
                                                   : source->end;
    if (offset < source->start - base) {
        errno = EINVAL;
        return -1;
    }
    source->at = base + offset;
    return off_t(source->at - source->start);
}

} // namespace

// How the decoder trims LAME's encoder delay and padding off the stream, so that a length
// found by scanning on another handle is what the playing handle decodes.
struct Trim {
    bool active = false;
    std::int64_t begin = 0;   // encoder and decoder delay, cut at the start
    std::int64_t padding = 0; // encoder delay and padding, when the stream outruns the tag
    std::int64_t length = 0;  // what the tag's frame count leaves

    // Decoded samples of a stream of `raw` samples. A stream cut short loses its end, but
    // never its delay at the start; one longer than the tag says keeps all but the padding.
    std::int64_t decoded(std::int64_t raw) const {
        if (!active)
            return raw;
        return std::max<std::int64_t>(0, std::min(raw - begin, std::max(raw - padding, length)));
    }

    static Trim of(mpg123_handle* h, const Mp3FileInfo& info) {
        long delay = -1, padding = -1, decoderDelay = -1;
        mpg123_getstate(h, MPG123_ENC_DELAY, &delay, nullptr);
        mpg123_getstate(h, MPG123_ENC_PADDING, &padding, nullptr);
        mpg123_getstate(h, MPG123_DEC_DELAY, &decoderDelay, nullptr);
        const off_t length = mpg123_length(h);
        // libmpg123 trims only with the tag's frame count to place the end.
        if (delay < 0 || padding < 0 || info.infoFrames <= 0 || length < 0)
            return {};
        return {true, delay + std::max(0L, decoderDelay), std::int64_t(delay) + padding,
                std::int64_t(length)};
    }
};

struct Mp3Track {
    std::unique_ptr<FileSource> source;
    mpg123_handle* handle = nullptr;
    long rate = 0;
    int channels = 0;

    ~Mp3Track() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }

    // Opens the file and decodes far enough to know its format; null with *why set if it
    // holds no MPEG audio. Without gapless, the full frames are decoded, as a scan counts them.
    static std::unique_ptr<Mp3Track> open(const QString& path, const Mp3FileInfo& info,
                                          std::int64_t budget,
                                          std::shared_ptr<std::atomic<bool>> cancel, QString* why,
                                          bool gapless = true) {
        auto track = std::make_unique<Mp3Track>();
        track->source = std::make_unique<FileSource>();
        track->source->start = info.audioStart;
        track->source->end = info.audioEnd;
        track->source->at = info.audioStart;
        track->source->budget = budget;
        track->source->cancel = std::move(cancel);
        track->source->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (track->source->fd < 0) {
            *why = QStringLiteral("cannot read %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        int err = MPG123_OK;
        track->handle = mpg123_new(nullptr, &err);
        if (!track->handle) {
            *why = QString::fromLocal8Bit(mpg123_plain_strerror(err));
            return nullptr;
        }
        mpg123_handle* h = track->handle;
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
        mpg123_param(h, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_format_none(h);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        int encoding = 0;
        if (mpg123_replace_reader_handle(h, readSource, seekSource, nullptr) != MPG123_OK ||
            mpg123_open_handle(h, track->source.get()) != MPG123_OK ||
            mpg123_getformat(h, &track->rate, &track->channels, &encoding) != MPG123_OK ||
            track->rate <= 0) {
            *why = QStringLiteral("not an MP3 file: %1").arg(path);
            return nullptr;
        }
        // Keep one format so that a stray frame cannot change it mid-song.
        mpg123_format_none(h);
        mpg123_format(h, track->rate, track->channels, MPG123_ENC_SIGNED_16);
        track->source->budget = std::numeric_limits<std::int64_t>::max();
        return track;
    }
};

namespace {

// Samples that the playing handle will decode, found by reading every frame on a handle of
// its own: scanning the playing handle would make libmpg123 drop its trimming for a stream
// cut short. -1 when the scan fails or is cancelled.
std::int64_t scanLength(const QString& path, const Mp3FileInfo& info, const Trim& trim,
                        std::shared_ptr<std::atomic<bool>> cancel) {
    QString ignored;
    auto track = Mp3Track::open(path, info, std::numeric_limits<std::int64_t>::max(), cancel,
                                &ignored, false);
    if (!track || mpg123_scan(track->handle) != MPG123_OK || (cancel && cancel->load()))
        return -1;
    const off_t raw = mpg123_length(track->handle);
    return raw > 0 ? trim.decoded(raw) : -1;
}

} // namespace

// run() starts during construction, so worker_ must stay the last member declared: every member
// the thread touches is then built before it.
Mp3Player::Mp3Player(std::unique_ptr<AudioOutput> output)
    : output_(std::move(output)),
      worker_([this] { run(); }) {}

Mp3Player::~Mp3Player() {
    stopScan();
    {
        // Set under the lock, so the change cannot fall between the worker's check of quit_ and
        // its going to sleep, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool Mp3Player::open(const QString& given) {
    const QString path = songFile(given);

    QString why;
    const QFileInfo fileInfo(path);
    std::unique_ptr<Mp3Track> track;
    Mp3FileInfo info;
    if (!fileInfo.exists())
        why = QStringLiteral("no such file: %1").arg(given);
    else if (fileInfo.isDir())
        why = QStringLiteral("a folder, not a song: %1").arg(given);
    else if (fileInfo.size() == 0)
        why = QStringLiteral("empty file: %1").arg(given);
    else {
        info = Mp3FileInfo::read(path);
        track = Mp3Track::open(path, info, probeBudget, nullptr, &why);
    }
    if (!track) {
        std::lock_guard lock(mutex_);
        error_ = why;
        return false;
    }

    stopScan();
    mpg123_frameinfo frame{};
    mpg123_info(track->handle, &frame);
    const Trim trim = Trim::of(track->handle, info);
    std::int64_t length = mpg123_length(track->handle);
    bool exact = info.trustedLength;
    if (!exact && info.audioBytes() <= inlineScanBytes_) {
        const std::int64_t scanned = scanLength(path, info, trim, nullptr);
        exact = scanned >= 0;
        if (exact)
            length = scanned;
    }
    const long rate = track->rate;
    SongTags tags = ReadSongTags(path);

    std::uint64_t openNumber;
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(track);
        state_ = PlayState::Playing;
        restart_ = false;
        file_ = given;
        tags_ = std::move(tags);
        error_.clear();
        rate_ = rate;
        openNumber = ++openCount_;
        positionFrames_ = 0;
        seekFrames_ = -1;
        scanning_ = !exact;
        setLength(length > 0 ? length : 0, info, frame.bitrate);
    }
    wake_.notify_all();
    if (!exact)
        startScan(path, info, trim, frame.bitrate, openNumber);
    notifyChanged();
    return true;
}

void Mp3Player::setLength(std::int64_t frames, const Mp3FileInfo& info, int frameKbps) {
    duration_ = rate_ > 0 ? double(frames) / double(rate_) : 0;
    const int frameRate = frameKbps * 1000;
    if (duration_ <= 0) {
        bandwidth_ = frameRate;
        return;
    }
    const double average = double(info.audioBytes()) * 8 / duration_;
    // A CBR file without an Info header: report its nominal rate, not one skewed by padding.
    // A free-format file has no nominal rate: its average is the answer.
    if (frameRate > 0 &&
        (info.constantBitRate || std::abs(average - frameRate) <= frameRate * 0.01))
        bandwidth_ = frameRate;
    else
        bandwidth_ = static_cast<int>(std::lround(average));
}

void Mp3Player::startScan(const QString& path, const Mp3FileInfo& info, const Trim& trim,
                          int frameKbps, std::uint64_t openNumber) {
    scanCancel_ = std::make_shared<std::atomic<bool>>(false);
    scanner_ = std::thread([this, path, info, trim, frameKbps, openNumber, cancel = scanCancel_] {
        const std::int64_t length = scanLength(path, info, trim, cancel);
        {
            std::lock_guard lock(mutex_);
            if (openCount_ != openNumber)
                return;
            if (length > 0)
                setLength(length, info, frameKbps);
            scanning_ = false;
        }
        scanDone_.notify_all();
        // The exact length is news for whoever shows it.
        notifyChanged();
    });
}

void Mp3Player::setStreamSink(StreamSink* sink) {
    std::lock_guard lock(mutex_);
    sink_ = sink;
}

void Mp3Player::setInlineScanLimit(std::int64_t bytes) {
    inlineScanBytes_ = bytes;
}

void Mp3Player::waitForScan() const {
    const auto scanning = [this] {
        std::lock_guard lock(mutex_);
        return scanning_;
    };
    if (!scanning())
        return;
    // Fixed once, so events handled below that open another song cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() + scanWaitLimit;
    if (QAbstractEventDispatcher::instance()) {
        // Keep the window and the chat flowing; the scanner posts nothing to this thread, so a
        // timer wakes the blocking pump to look again.
        QTimer look;
        look.start(scanLookMs);
        while (scanning() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return;
    }
    // Without an event loop the thread simply sleeps; wait_until releases mutex_ meanwhile, so the
    // scanner can store its result.
    std::unique_lock lock(mutex_);
    scanDone_.wait_until(lock, until, [this] { return !scanning_; });
}

// Cancels before joining, or the join would last as long as the rest of the scan. A scan that has
// finished is still joinable and is collected here too.
void Mp3Player::stopScan() {
    if (!scanner_.joinable())
        return;
    scanCancel_->store(true);
    scanner_.join();
}

void Mp3Player::play() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // With no song open, or one already playing, nothing changes and the handler stays quiet.
        if (state_ == PlayState::Paused || state_ == PlayState::Stopped) {
            state_ = PlayState::Playing;
            changed = true;
        }
    }
    wake_.notify_all();
    if (changed)
        notifyChanged();
}

void Mp3Player::pause() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Playing) {
            state_ = PlayState::Paused;
            changed = true;
        }
    }
    wake_.notify_all();
    if (changed)
        notifyChanged();
}

void Mp3Player::stop() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Playing || state_ == PlayState::Paused) {
            state_ = PlayState::Stopped;
            // Asks the worker to drop queued sound and rewind, so the next play() begins at the
            // start.
            restart_ = true;
            changed = true;
        }
    }
    wake_.notify_all();
    if (changed)
        notifyChanged();
}

void Mp3Player::setVolume(int hundredthsDb) {
    // From -100 dB to full volume. The exchange yields the old value, so setting the same volume
    // again notifies nobody.
    const int volume = std::clamp(hundredthsDb, -10000, 0);
    if (volume_.exchange(volume) != volume)
        notifyChanged();
}

void Mp3Player::setPlayCount(int count) {
    // 0 repeats without end; a negative count means a single play.
    playCount_ = count < 0 ? 1 : count;
}

void Mp3Player::setMute(bool mute) {
    if (mute_.exchange(mute) != mute)
        notifyChanged();
}

void Mp3Player::seek(double seconds) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::None || rate_ <= 0)
            return;
        // NaN and infinity go to the start; other values are held within the song. 2.5 s at 44100
        // Hz becomes frame 110250.
        const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, duration_) : 0.0;
        seekFrames_ = std::llround(clamped * double(rate_));
        // Shown at once; a stopped song goes on from here rather than from its start.
        positionFrames_ = seekFrames_;
        restart_ = false;
        ++seeks_;
    }
    wake_.notify_all();
    notifyChanged();
}

void Mp3Player::storeHandler(Handler& slot, std::function<void()> handler) {
    // An empty function is stored as null, which callHandler() takes as no handler.
    auto shared =
        handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    slot = std::move(shared);
}

// Copies the shared pointer under the lock and calls through the copy, so a handler replaced
// during its own call stays alive until it returns. A handler just replaced may therefore still
// run once more.
void Mp3Player::callHandler(const Handler& slot) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = slot;
    }
    if (handler)
        (*handler)();
}

void Mp3Player::setEndHandler(std::function<void()> handler) {
    storeHandler(endHandler_, std::move(handler));
}

void Mp3Player::notifyEnded() {
    callHandler(endHandler_);
}

void Mp3Player::setChangeHandler(std::function<void()> handler) {
    storeHandler(changeHandler_, std::move(handler));
}

void Mp3Player::notifyChanged() {
    callHandler(changeHandler_);
}

double Mp3Player::duration() const {
    waitForScan();
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? 0 : duration_;
}

// Answers at once, with the estimate if a scan is still running, where duration() would wait.
double Mp3Player::knownDuration() const {
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? 0 : duration_;
}

int Mp3Player::bandwidth() const {
    waitForScan();
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? 0 : bandwidth_;
}

QString Mp3Player::currentFile() const {
    std::lock_guard lock(mutex_);
    return file_;
}

PlayState Mp3Player::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

double Mp3Player::position() const {
    // The lock is for rate_; the worker advances positionFrames_ without it.
    std::lock_guard lock(mutex_);
    return rate_ > 0 ? double(positionFrames_.load()) / double(rate_) : 0;
}

SongTags Mp3Player::tags() const {
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? SongTags() : tags_;
}

QString Mp3Player::lastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void Mp3Player::run() {
    AudioOutput* output = output_ ? output_.get() : &fallback_;
    // A device that went away must not turn this loop into a busy spin: the sound goes on
    // to the null output, at real-time pace.
    const auto fallBack = [&](const std::unique_ptr<Mp3Track>& track) {
        std::fprintf(stderr, "quorvel: %s; playing to the null output\n",
                     qPrintable(output->error()));
        output->close();
        output = &fallback_;
        output->open(track->rate, track->channels);
    };
    std::unique_ptr<Mp3Track> track;
    std::vector<std::int16_t> buffer;
    std::size_t chunkFrames = 0;
    bool outputOpen = false;
    long outputRate = 0;
    int outputChannels = 0;
    bool outputPaused = false;
    PlayState seen = PlayState::None;
    StreamSink* sink = nullptr;
    int passes = 0;
    bool passHadSound = false;

    for (;;) {
        bool newTrack = false;
        bool restart = false;
        std::int64_t seekTo = -1;
        PlayState want;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] {
                return quit_ || next_ || restart_ || seekFrames_ >= 0 || state_ != seen ||
                       (state_ == PlayState::Playing && track);
            });
            if (quit_)
                break;
            if (next_) {
                track = std::move(next_);
                newTrack = true;
            }
            sink = sink_;
            if (sink && newTrack)
                sink->songStarted(tags_, file_);
            restart = restart_;
            restart_ = false;
            seekTo = std::exchange(seekFrames_, -1);
            want = state_;
        }

        if (newTrack) {
            output->drop();
            positionFrames_ = 0;
            passes = 0;
            passHadSound = false;
            if (!outputOpen || outputRate != track->rate || outputChannels != track->channels) {
                if (!output->open(track->rate, track->channels))
                    fallBack(track);
                outputOpen = true;
                outputRate = track->rate;
                outputChannels = track->channels;
            }
            chunkFrames = std::max<std::size_t>(256, std::size_t(track->rate) / 50);
            buffer.resize(chunkFrames * std::size_t(track->channels));
            if (outputPaused) {
                output->resume();
                outputPaused = false;
            }
        }
        if (restart && track) {
            output->drop();
            mpg123_seek(track->handle, 0, SEEK_SET);
            positionFrames_ = 0;
            passes = 0;
            passHadSound = false;
        }
        if (seekTo >= 0 && track) {
            output->drop();
            const off_t at = mpg123_seek(track->handle, off_t(seekTo), SEEK_SET);
            positionFrames_ = at >= 0 ? std::int64_t(at) : seekTo;
        }
        seen = want;
        if (want == PlayState::Paused) {
            if (!outputPaused) {
                output->pause();
                outputPaused = true;
            }
            continue;
        }
        if (want != PlayState::Playing || !track)
            continue;
        if (outputPaused) {
            output->resume();
            outputPaused = false;
        }

        std::size_t bytes = 0;
        const int rc =
            mpg123_read(track->handle, buffer.data(), buffer.size() * sizeof(std::int16_t), &bytes);
        const std::size_t samples = bytes / sizeof(std::int16_t);
        if (samples > 0) {
            if (sink)
                sink->write(buffer.data(), samples / std::size_t(track->channels), track->rate,
                            track->channels);
            const int volume = volume_;
            if (mute_)
                std::fill_n(buffer.begin(), samples, std::int16_t(0));
            else if (volume != 0) {
                const float gain = static_cast<float>(std::pow(10.0, volume / 2000.0));
                for (std::size_t i = 0; i < samples; ++i)
                    buffer[i] = static_cast<std::int16_t>(std::lrintf(buffer[i] * gain));
            }
            const std::size_t frames = samples / std::size_t(track->channels);
            if (!output->write(buffer.data(), frames))
                fallBack(track);
            positionFrames_ += static_cast<std::int64_t>(frames);
            passHadSound = true;
        }
        if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT)
            continue;

        // The pass has ended, cleanly or at a decoding error such as a truncated file.
        ++passes;
        const int count = playCount_;
        const bool again = passHadSound && (count == 0 || passes < count);
        passHadSound = false;
        if (again) {
            mpg123_seek(track->handle, 0, SEEK_SET);
            positionFrames_ = 0;
            continue;
        }
        output->drain();
        passes = 0;
        // A pause or a second play may have come while the output drained: the song has
        // ended all the same. Only a new song or a stop (which rewinds by itself) decide
        // otherwise.
        bool ended = false;
        {
            std::lock_guard lock(mutex_);
            mpg123_seek(track->handle, 0, SEEK_SET);
            positionFrames_ = 0;
            if (!next_ && !restart_ && state_ != PlayState::Stopped) {
                state_ = PlayState::Stopped;
                seen = PlayState::Stopped;
                ended = true;
            }
        }
        if (ended) {
            notifyChanged();
            notifyEnded();
        }
    }
    output->drop();
    output->close();
}

} // namespace player
