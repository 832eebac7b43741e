#pragma once

#include "player/mediaplayer.h"

#include <functional>
#include <utility>

namespace app {

// The player as the window and the commands use it, telling the window when another song was
// opened or the song was stopped: the song list shows which song plays. Everything else is
// the player's own.
class PlayerWatch : public player::MediaPlayer {
  public:
    explicit PlayerWatch(player::MediaPlayer& player) : p_(player) {}
    // Called on this thread after open() and stop().
    void setSongChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    bool open(const QString& path) override {
        const bool opened = p_.open(path);
        tell();
        return opened;
    }
    void play() override { p_.play(); }
    void pause() override { p_.pause(); }
    void stop() override {
        p_.stop();
        tell();
    }
    void setVolume(int hundredthsDb) override { p_.setVolume(hundredthsDb); }
    int balance() const override { return p_.balance(); }
    double duration() const override { return p_.duration(); }
    int bandwidth() const override { return p_.bandwidth(); }
    void setPlayCount(int count) override { p_.setPlayCount(count); }
    void setMute(bool mute) override { p_.setMute(mute); }
    void seek(double seconds) override { p_.seek(seconds); }
    QString currentFile() const override { return p_.currentFile(); }
    player::PlayState state() const override { return p_.state(); }
    int volume() const override { return p_.volume(); }
    bool mute() const override { return p_.mute(); }
    int playCount() const override { return p_.playCount(); }
    double position() const override { return p_.position(); }
    QString lastError() const override { return p_.lastError(); }
    player::SongTags tags() const override { return p_.tags(); }
    double knownDuration() const override { return p_.knownDuration(); }
    unsigned long long seekCount() const override { return p_.seekCount(); }
    void setLoudness(const player::LoudnessSettings& settings) override {
        p_.setLoudness(settings);
    }
    player::LoudnessStatus loudness() const override { return p_.loudness(); }
    void setChangeHandler(std::function<void()> handler) override {
        p_.setChangeHandler(std::move(handler));
    }
    void setEndHandler(std::function<void()> handler) override {
        p_.setEndHandler(std::move(handler));
    }

  private:
    void tell() {
        if (changed_)
            changed_();
    }

    player::MediaPlayer& p_;
    std::function<void()> changed_;
};

} // namespace app
