#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

#include <QStringList>

namespace commands {

// Commands that play the playlists (".m3u", ".m3u8") of the music folder.
class PlaylistCommands {
  public:
    explicit PlaylistCommands(CommandContext& c) : c_(c) {}

    // ".pl TEXT": the playlist whose name holds TEXT plays in turn, each song following the
    // end of the one before, over and over unless that was switched off; several are offered
    // by number and ".pl N" picks one. Entries left out are counted in one line.
    void play(const Argument& a);
    // ".pl?": the playlists, at most ten lines of them, the rest as a count.
    void list(const Argument&);
    // ".plrep" and ".xplrep": whether a playlist starts over after its last song or ends.
    void repeatOn(const Argument&);
    void repeatOff(const Argument&);

  private:
    void start(const QString& playlist);

    CommandContext& c_;
};

} // namespace commands
