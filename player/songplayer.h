#pragma once

#include "player/audiooutput.h"
#include "player/decoder.h"
#include "player/loudnessmeter.h"
#include "player/mediaplayer.h"
#include "player/nulloutput.h"
#include "player/streamsink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace player {

// Plays MP3, FLAC, Ogg Vorbis and Opus files, each through the decoder its first bytes call
// for. Decoding and output run on a worker thread; every call here only posts to it or reads
// shared state, so the calling thread never waits on audio.
class SongPlayer : public MediaPlayer {
  public:
    explicit SongPlayer(std::unique_ptr<AudioOutput> output);
    ~SongPlayer() override;
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;

    bool open(const QString& path) override;
    void play() override;
    void pause() override;
    void stop() override;
    void setVolume(int hundredthsDb) override;
    int balance() const override { return 0; }
    double duration() const override;
    double knownDuration() const override;
    int bandwidth() const override;
    void setPlayCount(int count) override;
    void setMute(bool mute) override;
    void seek(double seconds) override;
    unsigned long long seekCount() const override { return seeks_.load(); }

    QString currentFile() const override;
    PlayState state() const override;
    int volume() const override { return volume_.load(); }
    bool mute() const override { return mute_.load(); }
    int playCount() const override { return playCount_.load(); }
    double position() const override;
    QString lastError() const override;
    SongTags tags() const override;
    void setChangeHandler(std::function<void()> handler) override;
    void setEndHandler(std::function<void()> handler) override;
    void setLoudness(const LoudnessSettings& settings) override;
    LoudnessStatus loudness() const override;

    // What is known of a song's loudness without decoding it (an index); none when nothing is.
    // Called within open(), on the caller's thread, so it must not wait.
    using LoudnessLookup = std::function<SongLoudness(const QString& path)>;
    // Called on a thread of the player's once a song that nothing knew was measured, with its
    // album's name; must not call back into the player.
    using LoudnessMeasured =
        std::function<void(const QString& path, const MeasuredLevel&, const QString& album)>;
    // Set before the first open. A song that neither the lookup nor its tags know plays at the
    // reference gain and is measured at once; once known it ramps to its gain.
    void setLoudnessSources(LoudnessLookup lookup, LoudnessMeasured measured);
    // Seconds that a song found loud or quiet once it plays takes to reach its gain; 1 unless
    // set.
    void setLoudnessRamp(double seconds);

    // Files with up to this many bytes of audio and no trustworthy length (MP3 without an Info
    // header, for one) are scanned for their length within open(); larger ones in the
    // background, so that open() stays fast. 4 MB unless set.
    void setInlineScanLimit(std::int64_t bytes);
    // Hands the decoded sound to `sink` as well, after the loudness gain and before volume and
    // mute; null for none.
    // The sink must outlive the player or be replaced first.
    void setStreamSink(StreamSink* sink);

  private:
    // The worker's loop, in the steps below: take the command, process it, play the next
    // chunk, and at the end of a pass handle the song's border.
    void run();
    // What the worker keeps between its steps; its own, never shared.
    struct Worker;
    // What was asked of the worker since it last looked.
    struct Command {
        bool newTrack = false; // the song opened last is now Worker::track
        bool restart = false;  // stopped: back to the start
        std::int64_t seekTo = -1;
        PlayState want = PlayState::None;
        bool gainChanged = false; // the loudness gain is gainDb from now on
        bool gainRamp = false;    // reached along a ramp
        double gainDb = 0;
    };
    // Waits until there is something to do and takes it; false when the player goes away.
    // mutex_ not held.
    bool takeCommand(Worker& w, Command& command);
    // A new song, a rewind, a seek, a pause or play again; whether a chunk is due now.
    bool processCommand(Worker& w, const Command& command);
    // Opens the output for the new song's format, unless it is open for it already.
    void openOutputFor(Worker& w);
    // Decodes the next chunk and plays it; false at the end of a pass (or a decoding error).
    bool playNextChunk(Worker& w);
    // Volume and mute, on `count` samples.
    void applyGain(std::int16_t* samples, std::size_t count) const;
    // The end of a pass: the song plays again while its play count asks for it; otherwise the
    // output drains, the song stops at its start and the handlers hear of its end.
    void songBorder(Worker& w);
    // A device that went away must not turn the loop into a busy spin: the sound goes on to
    // the null output, at real-time pace.
    void fallBack(Worker& w);
    // Finds the exact length on a thread of its own; the result counts only for that open.
    void startScan(LengthScan scan, std::uint64_t openNumber);
    // Until the background scan of the open file ends (bounded), pumping this thread's events
    // if it has an event loop: duration and bandwidth are then exact, not estimates.
    void waitForScan() const;
    void stopScan();
    // Measures the open song on a thread of its own; the result counts only for that open.
    void startMeasure(const QString& path, std::uint64_t openNumber);
    void stopMeasure();
    // The gain for the open song under the settings; mutex_ held. `ramp` when the song that
    // plays should move to it smoothly.
    void updateGain(bool ramp);
    // The song's sound ended at this frame: a length that it declared beyond is what decoded
    // instead (a damaged or lying file). Worker only; mutex_ not held.
    void endedAt(std::int64_t frames);
    static constexpr double kEndSlackSeconds = 1.0;
    // Sets duration_ and bandwidth_; mutex_ held.
    void setLength(const SongLength& length);
    using Handler = std::shared_ptr<const std::function<void()>>;
    // Sets a handler that the worker may call at any time; mutex_ not held.
    void storeHandler(Handler& slot, std::function<void()> handler);
    // Calls the handler, if any, outside the lock; mutex_ not held.
    void callHandler(const Handler& slot);
    // Calls the change handler, if any; mutex_ not held.
    void notifyChanged();
    // Wakes the worker for a command, also from a wait that only keeps time.
    void wakeWorker();
    // Calls the end handler, if any; mutex_ not held.
    void notifyEnded();

    // The output handed over lives as long as the player, also after a failed open or write
    // has sent the sound to fallback_: whoever was handed a pointer to it may still look.
    // Used by the worker only.
    std::unique_ptr<AudioOutput> output_;
    NullOutput fallback_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    std::unique_ptr<Decoder> next_;
    PlayState state_ = PlayState::None;
    bool restart_ = false;
    bool quit_ = false;
    QString file_;
    SongTags tags_;
    QString error_;
    long rate_ = 0;
    double duration_ = 0;
    int bandwidth_ = 0;
    std::uint64_t openCount_ = 0;
    Handler changeHandler_;
    Handler endHandler_;
    std::int64_t seekFrames_ = -1; // a seek the worker has still to make
    StreamSink* sink_ = nullptr;
    bool scanning_ = false;
    mutable std::condition_variable scanDone_;
    std::atomic<std::int64_t> inlineScanBytes_{4 * 1024 * 1024};

    std::atomic<int> volume_{0};
    std::atomic<bool> mute_{false};
    std::atomic<int> playCount_{1};
    std::atomic<std::int64_t> positionFrames_{0};
    std::atomic<unsigned long long> seeks_{0};

    // Guarded by mutex_, as the next seven. Off until set: songs play as they are.
    LoudnessSettings loudnessSettings_{LoudnessMode::Off, kReplayGainReference};
    SongLoudness songLoudness_;
    QString songPath_; // the open song's path as found
    bool measuring_ = false;
    double gainDb_ = 0;
    std::uint64_t gainSerial_ = 0; // moves at every change of gainDb_
    bool gainRamp_ = false;
    LoudnessLookup loudnessLookup_;
    LoudnessMeasured loudnessMeasured_;
    std::atomic<double> rampSeconds_{1.0};
    std::thread measurer_;
    std::shared_ptr<std::atomic<bool>> measureCancel_;

    std::thread scanner_;
    std::shared_ptr<std::atomic<bool>> scanCancel_;

    std::thread worker_;
};

} // namespace player
