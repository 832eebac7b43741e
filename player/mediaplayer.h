#pragma once

#include "player/loudness.h"
#include "player/songtags.h"

#include <QString>

#include <functional>

namespace player {

enum class PlayState { None, Playing, Paused, Stopped };

// How loud the open song is made: the settings, what is known of its loudness, the gain it
// gets now (dB) and whether it is still being measured.
struct LoudnessStatus {
    LoudnessSettings settings;
    SongLoudness song;
    double gainDb = 0;
    bool measuring = false;
};

// The media player control: the operations the commands and the window use.
// All calls come from the user-interface thread and never wait on audio.
class MediaPlayer {
  public:
    virtual ~MediaPlayer() = default;

    // Replaces whatever plays and starts the file playing; false (with a reason in
    // lastError()) for a missing, unreadable or empty file, or one of no format the player
    // decodes. A path that does not exist as given is tried again with every "\" read as "/".
    virtual bool open(const QString& path) = 0;
    // Resumes a paused song, starts the song just opened, restarts a stopped one.
    virtual void play() = 0;
    // Halts where it is; play() resumes there.
    virtual void pause() = 0;
    // Ends playback.
    virtual void stop() = 0;
    // Hundredths of a decibel: 0 is full level, lower is quieter; clamped to -10000..0.
    virtual void setVolume(int hundredthsDb) = 0;
    // 0 is centred.
    virtual int balance() const = 0;
    // Seconds of the open file; 0 when nothing is open. While the length of a large file is
    // still being found, waits for it (bounded), pumping this thread's events.
    virtual double duration() const = 0;
    // Average bit rate of the open file's audio in bits per second (its nominal rate for a
    // constant bit rate); 0 when nothing is open. Waits like duration().
    virtual int bandwidth() const = 0;
    // 0 repeats without end, n >= 1 plays the song n times.
    virtual void setPlayCount(int count) = 0;
    // Silences the output without pausing it.
    virtual void setMute(bool mute) = 0;
    // Goes to this many seconds into the open song, clamped to 0..duration(); a paused or
    // stopped song stays so and goes on from there. Nothing happens when no song is open.
    virtual void seek(double seconds) = 0;

    // Status, for the console's /player line and for tests.

    // Path of the open file as opened; empty when none.
    virtual QString currentFile() const = 0;
    // Whether a song plays, is paused, has stopped or none is open.
    virtual PlayState state() const = 0;
    // The volume last set, after clamping.
    virtual int volume() const = 0;
    // The mute last set.
    virtual bool mute() const = 0;
    // The play count last set.
    virtual int playCount() const = 0;
    // Seconds played in the current pass.
    virtual double position() const = 0;
    // Why the last open failed.
    virtual QString lastError() const = 0;
    // Title, artist and album of the open song, read when it was opened; empty fields when
    // its tags give none or nothing is open.
    virtual SongTags tags() const { return {}; }
    // Seconds of the open file as far as known now, without waiting; 0 when nothing is open.
    virtual double knownDuration() const { return duration(); }
    // How many seeks were made; the media panel announces each.
    virtual unsigned long long seekCount() const { return 0; }
    // Brings every song to one loudness, or leaves them as they are (LoudnessMode::Off); the
    // song that plays moves to its new gain smoothly. Players that cannot keep the default,
    // which changes nothing.
    virtual void setLoudness(const LoudnessSettings& settings) { (void)settings; }
    // The loudness settings and the open song's loudness and gain.
    virtual LoudnessStatus loudness() const { return {{LoudnessMode::Off, -18}, {}, 0, false}; }

    // Called after the song, its known length, the play state, the volume or the mute
    // changed, also when a song ends by itself; may run on any thread and must not call back into
    // the player. Players that cannot tell keep the default, which never calls.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
    // Called when a song has played to its end and stopped by itself (not after stop(), open()
    // or a repeat); may run on any thread and must not call back into the player. Players that
    // cannot tell keep the default, which never calls.
    virtual void setEndHandler(std::function<void()> handler) { (void)handler; }
};

// "# player file=PATH state=playing volume=N mute=0|1 playcount=N position=SECONDS"
QString statusLine(const MediaPlayer& player);

} // namespace player
