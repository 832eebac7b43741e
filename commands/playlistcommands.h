#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

#include <QStringList>

namespace commands {

// Commands that play the playlists (".m3u", ".m3u8") of the music folder.
class PlaylistCommands {
  public:
    explicit PlaylistCommands(CommandContext& c) : c_(c) {}

    // ".pl TEXT": the playlist whose name holds TEXT plays in turn, over and over, like ".pa";
    // several are offered by number and ".pl N" picks one.
    void play(const Argument& a);
    // ".pl?": the playlists, at most ten lines of them, the rest as a count.
    void list(const Argument&);

  private:
    void start(const QString& playlist);

    CommandContext& c_;
    QStringList offer_; // the playlists of the last ".pl" that found several
};

} // namespace commands
