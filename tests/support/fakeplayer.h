/*
 * Stands in for a real player in tests: it plays nothing and keeps its whole state in public
 * fields that a test may set or read. Control calls are logged as text in order and then change
 * the state as far as the open file allows. Time does not pass by itself: the position moves
 * through open(), seek() and finish(), or when a test sets it.
 */
#pragma once

#include "player/mediaplayer.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>

// Records every call; open() fails for paths listed in `refused`.
class FakePlayer : public player::MediaPlayer {
  public:
    bool open(const QString& path) override {
        calls << QStringLiteral("open ") + path;
        // A refused open leaves the file, the state and the position of the song before as they
        // were; only the log and the error change.
        if (refused.contains(path) || refuseAll) {
            error = QStringLiteral("refused");
            return false;
        }
        file = path;
        positionValue = 0;
        playState = player::PlayState::Playing;
        return true;
    }
    void play() override {
        calls << QStringLiteral("play");
        // With no file open the call is logged but the state stays as it was, and the same goes
        // for stop().
        if (!file.isEmpty())
            playState = player::PlayState::Playing;
    }
    void pause() override {
        calls << QStringLiteral("pause");
        // Pausing a stopped song does not make it paused.
        if (playState == player::PlayState::Playing)
            playState = player::PlayState::Paused;
    }
    void stop() override {
        calls << QStringLiteral("stop");
        // The file stays open and the position is kept, so play() can go on from here.
        if (!file.isEmpty())
            playState = player::PlayState::Stopped;
    }
    void setVolume(int v) override {
        calls << QStringLiteral("volume %1").arg(v);
        vol = v;
    }
    int balance() const override { return balanceValue; }
    double duration() const override { return durationValue; }
    int bandwidth() const override { return bandwidthValue; }
    void setPlayCount(int c) override {
        calls << QStringLiteral("playcount %1").arg(c);
        count = c;
    }
    void setMute(bool m) override {
        calls << QStringLiteral("mute %1").arg(m ? 1 : 0);
        muted = m;
    }
    void seek(double seconds) override {
        calls << QStringLiteral("seek %1").arg(seconds);
        if (file.isEmpty())
            return;
        // With a duration of 200, seeking to 250 lands on 200 and to -5 on 0. The default duration
        // of 0 sends every seek to 0, so a test sets durationValue first; it must not be negative.
        positionValue = std::clamp(seconds, 0.0, durationValue);
        // Counts seeks made with a file open, also those that were clamped or did not move the
        // position.
        ++seeks;
    }
    unsigned long long seekCount() const override { return seeks; }
    void setEndHandler(std::function<void()> handler) override { endHandler = std::move(handler); }
    // The song plays to its end by itself.
    void finish() {
        // The state is settled before the handler runs, so a handler that opens the next song
        // leaves the player at Playing. Nothing is added to calls, as nobody asked for this stop.
        playState = player::PlayState::Stopped;
        positionValue = 0;
        if (endHandler)
            endHandler();
    }
    // The song's sound ends after `seconds`, short of the length it stated: the player then
    // knows the length that decoded.
    void finishShortAt(double seconds) {
        // Set before finish(), so the end handler already sees the shorter length.
        durationValue = seconds;
        finish();
    }
    QString currentFile() const override { return file; }
    player::PlayState state() const override { return playState; }
    int volume() const override { return vol; }
    bool mute() const override { return muted; }
    int playCount() const override { return count; }
    double position() const override { return positionValue; }
    QString lastError() const override { return error; }
    player::SongTags tags() const override { return file.isEmpty() ? player::SongTags() : songTags; }
    void setLoudness(const player::LoudnessSettings& s) override {
        loudnessCalls << QStringLiteral("loudness %1 %2")
                             .arg(player::loudnessModeName(s.mode))
                             .arg(s.targetLufs);
        // Only the settings change; the other fields of the status stay as the test left them.
        loudnessStatus.settings = s;
    }
    player::LoudnessStatus loudness() const override { return loudnessStatus; }

    // One entry for each call, its name and then its argument, such as "seek 12.5" or "mute 1";
    // refused and ineffective calls are in it too.
    QStringList calls;
    QStringList loudnessCalls; // setLoudness() apart, so that the other calls read as before
    QStringList refused;
    bool refuseAll = false;
    QString file;
    QString error;
    player::SongTags songTags;
    player::PlayState playState = player::PlayState::None;
    int vol = 0;
    bool muted = false;
    int count = 1;
    int balanceValue = 0;
    double durationValue = 0;
    int bandwidthValue = 0;
    double positionValue = 0;
    unsigned long long seeks = 0;
    std::function<void()> endHandler;
    // Starts with loudness off and a target of -18.
    player::LoudnessStatus loudnessStatus{{player::LoudnessMode::Off, -18}, {}, 0, false};
};
