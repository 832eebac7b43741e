#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

namespace commands {

// Commands that act on the song that plays, or tell about it.
class PlayerCommands {
  public:
    explicit PlayerCommands(CommandContext& c) : c_(c) {}

    void pause(const Argument&);
    void resume(const Argument&);
    void stop(const Argument&);
    void mute(const Argument&);
    void unmute(const Argument&);
    void repeatOn(const Argument&);
    void repeatOff(const Argument&);
    void volume(const Argument& a);
    void volumeQuery(const Argument&);
    void balance(const Argument&);
    void bandwidth(const Argument&);
    void length(const Argument&);
    void nowPlaying(const Argument&);
    void seek(const Argument& a);
    void levelOn(const Argument& a);
    void levelOff(const Argument&);
    void levelQuery(const Argument&);

    // Sets the player's volume from the kept text as ".vol" would, without a word; a text
    // that ".vol" refuses, or no number, leaves the volume as it is.
    void applyKeptVolume();
    // Sets the player's loudness from the settings file.
    void applyKeptLoudness();

  private:
    CommandContext& c_;
};

} // namespace commands
