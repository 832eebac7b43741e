/*
 * Plays one song or web address at a time on a worker thread, with up to two helper threads that
 * count a song's length and measure its loudness. Calls from outside change shared state under
 * mutex_ and wake the worker, which takes that state as a Command, applies it to its decoder and
 * output, and then decodes chunk by chunk until the pass ends. Late results are matched by
 * openCount_: a helper or a connection that finds another number drops what it found. Handlers are
 * called with mutex_ released, and reading_ lets other threads interrupt the decoder that the
 * worker is using.
 */
#include "player/songplayer.h"

#include "common/filenames.h"

#include "player/nulloutput.h"
#include "player/pageaudio.h"
#include "player/songfile.h"
#include "player/webaddress.h"
#include "player/songloudness.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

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

// A question about the length waits no longer for a scan (a slow disk, a huge file): the
// estimate is answered then.
constexpr auto scanWaitLimit = std::chrono::seconds(10);
constexpr int scanLookMs = 5;
// How long yt-dlp may look for a page's sound.
constexpr auto pageAudioLimit = std::chrono::seconds(30);
// A live stream's title is looked at this often.
constexpr auto titleLook = std::chrono::seconds(1);

} // namespace

// The thread starts at once and run() reads other members, so worker_ has to stay the last member
// declared: members are built in that order.
SongPlayer::SongPlayer(std::unique_ptr<AudioOutput> output)
    : output_(std::move(output)), worker_([this] { run(); }) {}

// The helpers are joined first, as they lock mutex_ and call handlers of this object. quit_ is set
// under the lock so that the worker cannot miss it between testing its condition and falling
// asleep. A connection or network read under way is broken off, or the join could wait on it.
SongPlayer::~SongPlayer() {
    stopScan();
    stopMeasure();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        if (connectCancel_)
            connectCancel_->store(true);
        if (reading_)
            reading_->interrupt();
    }
    wakeWorker();
    worker_.join();
}

void SongPlayer::wakeWorker() {
    wake_.notify_all();
    // A worker keeping time in the output sees the command now, not when its sound is due.
    if (output_)
        output_->interrupt();
    // Which of the two outputs is in use is known to the worker alone, so both are interrupted.
    fallback_.interrupt();
}

// A web address is only posted: true means that the request was taken, and a failed connection
// shows later in lastError() and through the failure handler. A file is opened and its tags are
// read on the calling thread, so false means that this song cannot play.
bool SongPlayer::open(const QString& given) {
    if (isWebAddress(given)) {
        stopScan();
        stopMeasure();
        {
            std::lock_guard lock(mutex_);
            requestAddress(given.trimmed());
        }
        wake_.notify_all();
        notifyChanged();
        return true;
    }
    const QString path = songFile(given);

    QString why;
    const common::FileFacts fileInfo = common::fileFacts(path);
    std::unique_ptr<Decoder> decoder;
    if (!fileInfo.exists)
        why = QStringLiteral("no such file: %1").arg(given);
    else if (fileInfo.isDir)
        why = QStringLiteral("a folder, not a song: %1").arg(given);
    else if (fileInfo.size == 0)
        why = QStringLiteral("empty file: %1").arg(given);
    else
        decoder = openDecoder(path, &why);
    // Nothing has been stopped yet: a song that fails to open leaves the one under way playing,
    // and only lastError() changes.
    if (!decoder) {
        std::lock_guard lock(mutex_);
        error_ = why;
        return false;
    }

    // Both threads must be joined before startScan() and startMeasure() assign new ones, since
    // assigning to a std::thread that is still joinable ends the program.
    stopScan();
    stopMeasure();
    SongLength length = decoder->length();
    LengthScan scan = decoder->lengthScan();
    // With the default limit of 4194304 bytes, 3000000 bytes are counted here, before open()
    // returns, and 10000000 in the background. The flag is never set, so nothing cancels this
    // scan.
    if (scan.run && scan.bytes <= inlineScanBytes_) {
        const std::atomic<bool> never{false};
        length = scan.run(never);
    }
    const bool exact = length.exact;
    const long rate = decoder->rate();
    SongTags tags = ReadSongTags(path);
    LoudnessLookup lookup;
    bool levelling;
    {
        std::lock_guard lock(mutex_);
        lookup = loudnessLookup_;
        levelling = loudnessSettings_.mode != LoudnessMode::Off;
    }
    // Known before the first sample where the index or the tags know it.
    SongLoudness loudness;
    if (levelling) {
        if (lookup)
            loudness = lookup(path);
        if (!loudness.track.known())
            loudness = ReadLoudnessTags(path).loudness;
    }
    // Measured as it plays where its loudness or its peak is not known.
    const bool measure = levelling && !loudness.track.complete();

    std::uint64_t openNumber;
    {
        // All that belongs to the new song changes under one lock, so the worker cannot take the
        // new decoder with the old song's gain or tags.
        std::lock_guard lock(mutex_);
        // A connection under way, or a stream that waits on the network, is left.
        address_.clear();
        if (connectCancel_)
            connectCancel_->store(true);
        if (reading_)
            reading_->interrupt();
        live_ = false;
        streamTitle_.clear();
        songLoudness_ = loudness;
        measuring_ = measure;
        songPath_ = path;
        updateGain(false);
        next_ = std::move(decoder);
        state_ = PlayState::Playing;
        restart_ = false;
        file_ = given;
        tags_ = std::move(tags);
        error_.clear();
        rate_ = rate;
        openNumber = ++openCount_;
        positionFrames_ = 0;
        seekFrames_ = -1;
        scanning_ = !exact && scan.run;
        setLength(length);
    }
    wakeWorker();
    // Started only now that openCount_ holds this number: a quick helper that still found the old
    // one would throw its result away.
    if (!exact && scan.run)
        startScan(std::move(scan), openNumber);
    if (measure)
        startMeasure(path, openNumber);
    notifyChanged();
    return true;
}

void SongPlayer::requestAddress(const QString& address) {
    if (connectCancel_)
        connectCancel_->store(true);
    // A new flag rather than the old one cleared: a connection still under way holds the old flag
    // and has to go on seeing it set.
    connectCancel_ = std::make_shared<std::atomic<bool>>(false);
    if (reading_)
        reading_->interrupt();
    address_ = address;
    next_.reset();
    state_ = PlayState::Playing;
    restart_ = false;
    // play() passes file_ itself as `address`, so file_ must not be cleared before this line.
    file_ = address;
    tags_ = {};
    error_.clear();
    rate_ = 0;
    duration_ = 0;
    bandwidth_ = 0;
    ++openCount_;
    positionFrames_ = 0;
    seekFrames_ = -1;
    scanning_ = false;
    live_ = true; // until the connection tells
    streamTitle_.clear();
    // Nothing is known or measured of a stream's loudness: it plays at the reference gain.
    songLoudness_ = {};
    measuring_ = false;
    songPath_.clear();
    updateGain(false);
}

void SongPlayer::connectAddress() {
    QString address;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t number;
    {
        std::lock_guard lock(mutex_);
        // Taken and emptied in one step: left in place, it would make takeCommand() connect again.
        address = std::exchange(address_, QString());
        cancel = connectCancel_;
        number = openCount_;
    }
    QString why;
    std::unique_ptr<Decoder> decoder = openAddress(address, *cancel, &why);
    if (!decoder && why == noSoundThere() && !cancel->load()) {
        // A page, not sound: yt-dlp may know where its sound is.
        const QString sound = pageAudioAddress(address, pageAudioLimit, *cancel, &why);
        if (!sound.isEmpty())
            decoder = openAddress(sound, *cancel, &why);
    }
    bool failed = false;
    {
        // A stop does not move openCount_, hence the look at the flag as well. Both are tested
        // under the lock that hands over next_, so no newer request can slip in between.
        std::lock_guard lock(mutex_);
        // Another song or address came meanwhile, or a stop: nothing to tell.
        if (openCount_ != number || cancel->load())
            return;
        if (!decoder) {
            error_ = why;
            state_ = PlayState::None;
            live_ = false;
            failed = true;
        } else {
            rate_ = decoder->rate();
            live_ = decoder->live();
            setLength(decoder->length());
            next_ = std::move(decoder);
        }
    }
    if (failed)
        callTextHandler(failureHandler_, why);
    notifyChanged();
}

void SongPlayer::followTitle(Decoder& track, StreamSink* sink) {
    const QString title = track.streamTitle();
    SongTags tags;
    QString file;
    {
        std::lock_guard lock(mutex_);
        if (title == streamTitle_)
            return;
        streamTitle_ = title;
        tags_ = {};
        tags_.title = title;
        tags = tags_;
        file = file_;
    }
    // The listeners' stream carries it from here on.
    if (sink)
        sink->songStarted(tags, file);
    notifyChanged();
    if (!title.isEmpty())
        callTextHandler(titleHandler_, title);
}

void SongPlayer::liveEnded(Decoder& track) {
    const QString why = track.streamError();
    if (!why.isEmpty())
        callTextHandler(failureHandler_, why);
}

bool SongPlayer::isLive() const {
    std::lock_guard lock(mutex_);
    return live_ && state_ != PlayState::None;
}

// A thread that copied the shared pointer in callTextHandler() keeps the old handler alive through
// its call, even when it is replaced here. The old one may therefore still run shortly after this
// returns.
void SongPlayer::storeTextHandler(TextHandler& slot,
                                  std::function<void(const QString&)> handler) {
    auto shared = handler ? std::make_shared<const std::function<void(const QString&)>>(
                                std::move(handler))
                          : nullptr;
    std::lock_guard lock(mutex_);
    slot = std::move(shared);
}

// mutex_ is not recursive: a handler that asked the player for its state while the lock was held
// would block for ever.
void SongPlayer::callTextHandler(const TextHandler& slot, const QString& text) {
    TextHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = slot;
    }
    if (handler)
        (*handler)(text);
}

void SongPlayer::setFailureHandler(std::function<void(const QString& why)> handler) {
    storeTextHandler(failureHandler_, std::move(handler));
}

void SongPlayer::setTitleHandler(std::function<void(const QString& title)> handler) {
    storeTextHandler(titleHandler_, std::move(handler));
}

// The worker compares the serial, not the gain, in takeCommand(), so even an update to an equal
// value counts as a change.
void SongPlayer::updateGain(bool ramp) {
    gainDb_ = loudnessGainDb(songLoudness_, loudnessSettings_);
    gainRamp_ = ramp;
    ++gainSerial_;
}

void SongPlayer::startMeasure(const QString& path, std::uint64_t openNumber) {
    measureCancel_ = std::make_shared<std::atomic<bool>>(false);
    measurer_ = std::thread([this, path, openNumber, cancel = measureCancel_] {
        // Tags first: a song opened while levelling was off has not been looked at.
        const LoudnessTags tags = ReadLoudnessTags(path);
        MeasuredLevel measured = tags.loudness.track.complete()
                                     ? MeasuredLevel()
                                     : MeasureSongLoudness(path, *cancel);
        LoudnessMeasured tell;
        {
            std::lock_guard lock(mutex_);
            if (openCount_ != openNumber)
                return;
            measuring_ = false;
            // Should the tags say -9 LUFS but give no peak, and the measurement say -9.4, the
            // result keeps -9 and takes the rest of the level as measured.
            SongLoudness learnt = tags.loudness;
            // The tags' loudness, and what was measured where they say nothing.
            if (tags.loudness.track.known() && measured.level.known())
                measured.level.lufs = tags.loudness.track.lufs;
            if (measured.level.known()) {
                learnt.track = measured.level;
                tell = loudnessMeasured_;
            }
            if (learnt.track.known()) {
                songLoudness_ = learnt;
                updateGain(true);
            }
        }
        wake_.notify_all();
        if (tell)
            tell(path, measured, tags.album);
    });
}

// mutex_ must not be held, since the thread may need it before it can end. A thread that has
// finished is still joinable and is joined here too.
void SongPlayer::stopMeasure() {
    if (!measurer_.joinable())
        return;
    measureCancel_->store(true);
    measurer_.join();
}

void SongPlayer::setLoudness(const LoudnessSettings& settings) {
    QString path;
    std::uint64_t openNumber = 0;
    {
        std::lock_guard lock(mutex_);
        if (loudnessSettings_ == settings)
            return;
        loudnessSettings_ = settings;
        updateGain(true);
        // Turned on for a song that nobody looked at: it is looked at now.
        if (settings.mode != LoudnessMode::Off && state_ != PlayState::None &&
            !songLoudness_.track.complete() && !measuring_) {
            measuring_ = true;
            path = songPath_;
            openNumber = openCount_;
        }
    }
    wake_.notify_all();
    if (!path.isEmpty()) {
        stopMeasure();
        startMeasure(path, openNumber);
    }
}

LoudnessStatus SongPlayer::loudness() const {
    std::lock_guard lock(mutex_);
    if (state_ == PlayState::None)
        return {loudnessSettings_, {}, 0, false};
    return {loudnessSettings_, songLoudness_, gainDb_, measuring_};
}

void SongPlayer::setLoudnessSources(LoudnessLookup lookup, LoudnessMeasured measured) {
    std::lock_guard lock(mutex_);
    loudnessLookup_ = std::move(lookup);
    loudnessMeasured_ = std::move(measured);
}

void SongPlayer::setLoudnessRamp(double seconds) {
    rampSeconds_ = seconds;
}

// At 44100 frames a second, 441000 frames make 10 seconds. A negative count or an unknown rate
// gives 0, so rate_ must be set first.
void SongPlayer::setLength(const SongLength& length) {
    duration_ = rate_ > 0 ? double(std::max<std::int64_t>(0, length.frames)) / double(rate_) : 0;
    bandwidth_ = length.bitRate;
}

// Only ever shortens. A song declared as 240 seconds that ends at frame 7938000 at 44100 is cut to
// 180; one that ends at 239.5 seconds is within the slack and keeps 240.
void SongPlayer::endedAt(std::int64_t frames) {
    std::lock_guard lock(mutex_);
    // A song opened meanwhile has a length of its own.
    if (next_ || rate_ <= 0)
        return;
    const double reached = double(frames) / double(rate_);
    if (reached + kEndSlackSeconds < duration_)
        duration_ = reached;
}

void SongPlayer::startScan(LengthScan scan, std::uint64_t openNumber) {
    scanCancel_ = std::make_shared<std::atomic<bool>>(false);
    scanner_ = std::thread([this, run = std::move(scan.run), openNumber, cancel = scanCancel_] {
        const SongLength length = run(*cancel);
        {
            std::lock_guard lock(mutex_);
            if (openCount_ != openNumber)
                return;
            // A scan that was cancelled or opened nothing leaves the estimate, yet scanning_ is
            // cleared either way so that those who wait go on.
            if (length.exact)
                setLength(length);
            scanning_ = false;
        }
        scanDone_.notify_all();
        // The exact length is news for whoever shows it.
        notifyChanged();
    });
}

void SongPlayer::setStreamSink(StreamSink* sink) {
    std::lock_guard lock(mutex_);
    sink_ = sink;
}

void SongPlayer::setInlineScanLimit(std::int64_t bytes) {
    inlineScanBytes_ = bytes;
}

void SongPlayer::waitForScan() const {
    const auto scanning = [this] {
        std::lock_guard lock(mutex_);
        return scanning_;
    };
    if (!scanning())
        return;
    const auto until = std::chrono::steady_clock::now() + scanWaitLimit;
    // Events are handled inside this call, so other player calls, even another open(), may run
    // before it returns.
    if (QAbstractEventDispatcher::instance()) {
        // Keep the window and the chat flowing; the scanner posts nothing to this thread, so a
        // timer wakes the blocking pump to look again.
        QTimer look;
        look.start(scanLookMs);
        while (scanning() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return;
    }
    std::unique_lock lock(mutex_);
    scanDone_.wait_until(lock, until, [this] { return !scanning_; });
}

// Call it without mutex_, which the scanner takes at its end. The scan that countingScan() makes
// looks at the flag before each block of up to 4096 frames.
void SongPlayer::stopScan() {
    if (!scanner_.joinable())
        return;
    scanCancel_->store(true);
    scanner_.join();
}

// With no song, or with one that plays already, the state stays as it is. A stream is joined by
// file_, the address as it was given, so a page is searched for its sound afresh.
void SongPlayer::play() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Stopped && live_) {
            // A stopped stream was left: it is joined again where it is now.
            requestAddress(file_);
            changed = true;
        } else if (state_ == PlayState::Paused || state_ == PlayState::Stopped) {
            state_ = PlayState::Playing;
            changed = true;
        }
    }
    wakeWorker();
    if (changed)
        notifyChanged();
}

void SongPlayer::pause() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Playing) {
            state_ = PlayState::Paused;
            changed = true;
        }
    }
    wakeWorker();
    if (changed)
        notifyChanged();
}

void SongPlayer::stop() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Playing || state_ == PlayState::Paused) {
            state_ = PlayState::Stopped;
            restart_ = true;
            changed = true;
            if (live_) {
                // A live stream is left, not held: its connection goes.
                address_.clear();
                if (connectCancel_)
                    connectCancel_->store(true);
                if (reading_)
                    reading_->interrupt();
            }
        }
    }
    wakeWorker();
    if (changed)
        notifyChanged();
}

void SongPlayer::setVolume(int hundredthsDb) {
    const int volume = std::clamp(hundredthsDb, -10000, 0);
    if (volume_.exchange(volume) != volume)
        notifyChanged();
}

// 0 stays 0 and means without end in songBorder(); a negative count becomes 1.
void SongPlayer::setPlayCount(int count) {
    playCount_ = count < 0 ? 1 : count;
}

void SongPlayer::setMute(bool mute) {
    if (mute_.exchange(mute) != mute)
        notifyChanged();
}

// 12.5 seconds at 48000 become frame 600000. Times past the end land on the end; negative,
// infinite and NaN ones land at 0. Of several seeks made before the worker looks, only the last is
// carried out.
void SongPlayer::seek(double seconds) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::None || rate_ <= 0 || live_)
            return;
        const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, duration_) : 0.0;
        seekFrames_ = std::llround(clamped * double(rate_));
        // Shown at once; a stopped song goes on from here rather than from its start.
        positionFrames_ = seekFrames_;
        restart_ = false;
        ++seeks_;
    }
    wakeWorker();
    notifyChanged();
}

void SongPlayer::storeHandler(Handler& slot, std::function<void()> handler) {
    auto shared =
        handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    slot = std::move(shared);
}

void SongPlayer::callHandler(const Handler& slot) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = slot;
    }
    if (handler)
        (*handler)();
}

void SongPlayer::setEndHandler(std::function<void()> handler) {
    storeHandler(endHandler_, std::move(handler));
}

void SongPlayer::notifyEnded() {
    callHandler(endHandler_);
}

void SongPlayer::setChangeHandler(std::function<void()> handler) {
    storeHandler(changeHandler_, std::move(handler));
}

void SongPlayer::notifyChanged() {
    callHandler(changeHandler_);
}

double SongPlayer::duration() const {
    waitForScan();
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? 0 : duration_;
}

double SongPlayer::knownDuration() const {
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? 0 : duration_;
}

int SongPlayer::bandwidth() const {
    waitForScan();
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? 0 : bandwidth_;
}

QString SongPlayer::currentFile() const {
    std::lock_guard lock(mutex_);
    return file_;
}

PlayState SongPlayer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Counts frames handed to the output, so it may run a little ahead of what is heard. The lock is
// for rate_; the frame count is atomic.
double SongPlayer::position() const {
    std::lock_guard lock(mutex_);
    return rate_ > 0 ? double(positionFrames_.load()) / double(rate_) : 0;
}

SongTags SongPlayer::tags() const {
    std::lock_guard lock(mutex_);
    return state_ == PlayState::None ? SongTags() : tags_;
}

QString SongPlayer::lastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// `output` points to output_ or fallback_ and owns neither. `track` is owned here, but other
// threads reach it through reading_, so that pointer must be moved on under mutex_ whenever the
// decoder goes.
struct SongPlayer::Worker {
    AudioOutput* output = nullptr;
    std::unique_ptr<Decoder> track;
    std::vector<std::int16_t> buffer;
    std::size_t chunkFrames = 0;
    bool outputOpen = false;
    long outputRate = 0;
    int outputChannels = 0;
    bool outputPaused = false;
    PlayState seen = PlayState::None; // the state last acted on
    StreamSink* sink = nullptr;
    int passes = 0;            // passes of the song played since it started
    bool passHadSound = false; // the pass under way has played sound
    // When a live stream's title is looked at next.
    std::chrono::steady_clock::time_point nextTitleLook = std::chrono::steady_clock::now();
    // The song's loudness gain: set before its first sample, ramped to when it changes as it
    // plays.
    GainStage loudness;
    std::uint64_t loudnessSeen = 0; // the gainSerial_ acted on
    bool soundHeld = false;    // sound written that the output may not have played yet
};

// Commands are looked at before every chunk. On the way out queued sound is dropped, not drained,
// so that the destructor need not wait for it.
void SongPlayer::run() {
    Worker w;
    w.output = output_ ? output_.get() : &fallback_;
    Command command;
    while (takeCommand(w, command)) {
        if (!processCommand(w, command))
            continue;
        if (!playNextChunk(w))
            songBorder(w);
    }
    w.output->drop();
    w.output->close();
}

bool SongPlayer::takeCommand(Worker& w, Command& command) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The last condition holds as long as a song plays, so the worker does not sleep here
        // between chunks; paused or stopped, it sleeps until something is asked.
        wake_.wait(lock, [&] {
            return quit_ || next_ || restart_ || seekFrames_ >= 0 || state_ != w.seen ||
                   !address_.isEmpty() || (state_ == PlayState::Playing && w.track);
        });
        if (quit_)
            return false;
        if (address_.isEmpty())
            break;
        // What played is left before the connection, which may take seconds.
        reading_ = nullptr;
        // reading_ was cleared under the lock because other threads call interrupt() through it
        // and the decoder is freed next. After connecting, the loop tests everything afresh, as a
        // quit or another address may have come.
        lock.unlock();
        w.output->drop();
        w.track.reset();
        connectAddress();
        lock.lock();
    }
    command.newTrack = next_ != nullptr;
    if (command.newTrack) {
        // The old decoder is freed and reading_ moved on under the same lock, so no interrupt()
        // reaches a freed one.
        w.track = std::move(next_);
        reading_ = w.track.get();
    }
    w.sink = sink_;
    // Told under the lock, so that tags and name belong to the decoder just taken; the sink must
    // not call back into methods that lock mutex_.
    if (w.sink && command.newTrack)
        w.sink->songStarted(tags_, file_);
    command.restart = std::exchange(restart_, false);
    command.seekTo = std::exchange(seekFrames_, -1);
    command.want = state_;
    // Not among the wait's conditions: a playing song comes by here before each chunk, and a
    // paused one gets its gain with the next command.
    command.gainChanged = gainSerial_ != w.loudnessSeen;
    w.loudnessSeen = gainSerial_;
    command.gainRamp = gainRamp_;
    command.gainDb = gainDb_;
    return true;
}

bool SongPlayer::processCommand(Worker& w, const Command& command) {
    // Sound the output throws away, the listeners need not hear either.
    if (w.soundHeld && (command.newTrack || command.restart || command.seekTo >= 0)) {
        w.soundHeld = false;
        if (w.sink)
            w.sink->cut();
    }
    if (command.newTrack) {
        w.output->drop();
        positionFrames_ = 0;
        w.passes = 0;
        w.passHadSound = false;
        openOutputFor(w);
        // A fiftieth of a second: 882 frames at 44100, while 8000 would give 160 and gets 256.
        // With two channels, 882 frames need a buffer of 1764 samples.
        w.chunkFrames = std::max<std::size_t>(256, std::size_t(w.track->rate()) / 50);
        w.buffer.resize(w.chunkFrames * std::size_t(w.track->channels()));
        if (w.outputPaused) {
            w.output->resume();
            w.outputPaused = false;
        }
    }
    if (command.restart && w.track && w.track->live()) {
        // A stopped stream is left; play() joins it again.
        w.output->drop();
        {
            std::lock_guard lock(mutex_);
            reading_ = nullptr;
        }
        w.track.reset();
        positionFrames_ = 0;
    }
    // A new song starts at its gain even when a ramp was asked for. Otherwise a ramp of one second
    // at 44100 takes 44100 frames, and a negative time counts as 0.
    if (command.newTrack || (command.gainChanged && !command.gainRamp))
        w.loudness.set(command.gainDb);
    else if (command.gainChanged && w.track)
        w.loudness.rampTo(command.gainDb, std::size_t(std::max(0.0, rampSeconds_.load()) *
                                                      double(w.track->rate())));
    if (command.restart && w.track) {
        w.output->drop();
        w.track->seek(0);
        positionFrames_ = 0;
        w.passes = 0;
        w.passHadSound = false;
    }
    if (command.seekTo >= 0 && w.track) {
        w.output->drop();
        // The decoder may land elsewhere than asked: the frame it reports counts, and the asked
        // one is used when it reports a negative.
        const std::int64_t at = w.track->seek(command.seekTo);
        positionFrames_ = at >= 0 ? at : command.seekTo;
    }
    w.seen = command.want;
    if (command.want == PlayState::Paused) {
        if (!w.outputPaused) {
            w.output->pause();
            w.outputPaused = true;
        }
        return false;
    }
    if (command.want != PlayState::Playing || !w.track)
        return false;
    if (w.outputPaused) {
        w.output->resume();
        w.outputPaused = false;
    }
    return true;
}

// Songs of the same rate and channel count follow each other on an output left open. When opening
// fails, fallBack() has switched to the null output and opened that for this format, so the format
// is recorded either way.
void SongPlayer::openOutputFor(Worker& w) {
    const long rate = w.track->rate();
    const int channels = w.track->channels();
    if (w.outputOpen && w.outputRate == rate && w.outputChannels == channels)
        return;
    if (!w.output->open(rate, channels))
        fallBack(w);
    w.outputOpen = true;
    w.outputRate = rate;
    w.outputChannels = channels;
}

bool SongPlayer::playNextChunk(Worker& w) {
    const std::size_t frames = readChunk(*w.track, w.buffer.data(), w.chunkFrames);
    const std::size_t samples = frames * std::size_t(w.track->channels());
    if (samples == 0)
        return false;
    // The stream hears the song at its loudness, before this listener's volume.
    w.loudness.apply(w.buffer.data(), frames, w.track->channels());
    // The buffer is changed in place, so the sink has to be served between the two gains.
    if (w.sink)
        w.sink->write(w.buffer.data(), frames, w.track->rate(), w.track->channels());
    applyGain(w.buffer.data(), samples);
    if (!w.output->write(w.buffer.data(), frames))
        fallBack(w);
    positionFrames_ += static_cast<std::int64_t>(frames);
    w.passHadSound = true;
    if (w.track->live() && std::chrono::steady_clock::now() >= w.nextTitleLook) {
        w.nextTitleLook = std::chrono::steady_clock::now() + titleLook;
        followTitle(*w.track, w.sink);
    }
    w.soundHeld = true;
    return true;
}

// The factor is 10^(volume / 2000): -600 gives about 0.501, so a sample of 10000 turns into 5012.
// As setVolume() keeps volume at 0 or below, the factor never exceeds 1 and the result fits 16
// bits.
void SongPlayer::applyGain(std::int16_t* samples, std::size_t count) const {
    const int volume = volume_;
    if (mute_) {
        std::fill_n(samples, count, std::int16_t(0));
    } else if (volume != 0) {
        const float gain = static_cast<float>(std::pow(10.0, volume / 2000.0));
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<std::int16_t>(std::lrintf(samples[i] * gain));
    }
}

// With a play count of 3, passes 1 and 2 rewind at once without draining, and the third ends the
// song. A pass without sound ends it whatever the count, or a file that decodes to nothing would
// loop for ever at count 0.
void SongPlayer::songBorder(Worker& w) {
    ++w.passes;
    if (w.passHadSound)
        endedAt(positionFrames_);
    const int count = playCount_;
    // A live stream has no repeats: its end is the end.
    const bool again = !w.track->live() && w.passHadSound && (count == 0 || w.passes < count);
    w.passHadSound = false;
    if (again) {
        w.track->seek(0);
        positionFrames_ = 0;
        return;
    }
    if (w.track->live())
        liveEnded(*w.track);
    w.output->drain();
    w.soundHeld = false;
    w.passes = 0;
    // A pause or a second play may have come while the output drained: the song has ended
    // all the same. Only a new song or a stop (which rewinds by itself) decide otherwise.
    bool ended = false;
    {
        // Tested and changed under one lock, so that a new song or address cannot come in between.
        // `seen` is set along with state_, or takeCommand() would take this stop for a command.
        std::lock_guard lock(mutex_);
        w.track->seek(0);
        positionFrames_ = 0;
        if (!next_ && !restart_ && address_.isEmpty() && state_ != PlayState::Stopped) {
            state_ = PlayState::Stopped;
            w.seen = PlayState::Stopped;
            ended = true;
        }
    }
    if (ended) {
        notifyChanged();
        notifyEnded();
    }
}

// Needs w.track for the format. The error text is read before the output is closed. w.output is
// not set back afterwards, so later songs go to the null output too.
void SongPlayer::fallBack(Worker& w) {
    std::fprintf(stderr, "quorvel: %s; playing to the null output\n",
                 qPrintable(w.output->error()));
    w.output->close();
    w.output = &fallback_;
    w.output->open(w.track->rate(), w.track->channels());
}

} // namespace player
