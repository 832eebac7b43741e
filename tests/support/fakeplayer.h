#pragma once

#include "player/mediaplayer.h"

#include <QString>
#include <QStringList>

// Records every call; open() fails for paths listed in `refused`.
class FakePlayer : public player::MediaPlayer {
  public:
    bool open(const QString& path) override {
        calls << QStringLiteral("open ") + path;
        if (refused.contains(path) || refuseAll) {
            error = QStringLiteral("refused");
            return false;
        }
        file = path;
        playState = player::PlayState::Playing;
        return true;
    }
    void play() override {
        calls << QStringLiteral("play");
        if (!file.isEmpty())
            playState = player::PlayState::Playing;
    }
    void pause() override {
        calls << QStringLiteral("pause");
        if (playState == player::PlayState::Playing)
            playState = player::PlayState::Paused;
    }
    void stop() override {
        calls << QStringLiteral("stop");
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
    QString currentFile() const override { return file; }
    player::PlayState state() const override { return playState; }
    int volume() const override { return vol; }
    bool mute() const override { return muted; }
    int playCount() const override { return count; }
    double position() const override { return 0; }
    QString lastError() const override { return error; }
    player::SongTags tags() const override { return file.isEmpty() ? player::SongTags() : songTags; }

    QStringList calls;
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
};
