#pragma once

#include "commands/announcements.h"
#include "commands/foldercommands.h"
#include "commands/ignorecommands.h"
#include "commands/listencommands.h"
#include "commands/playercommands.h"
#include "commands/playlistcommands.h"
#include "commands/songcommands.h"
#include "commands/windowcommands.h"

namespace commands {

// ".help": the command words, or what one of them does.
class HelpCommand {
  public:
    explicit HelpCommand(CommandContext& c) : c_(c) {}
    void help(const Argument& a);

  private:
    CommandContext& c_;
};

// The command groups, each holding the handlers of its words.
struct CommandGroups {
    explicit CommandGroups(CommandContext& c)
        : player(c), songs(c), playlists(c), folder(c), room(c), announce(c), listen(c), window(c),
          help(c) {}

    PlayerCommands player;
    SongCommands songs;
    PlaylistCommands playlists;
    FolderCommands folder;
    IgnoreCommands room;
    Announcements announce;
    ListenCommands listen;
    WindowCommands window;
    HelpCommand help;
};

// One command: its word, its help and its handler.
struct CommandWord {
    const char* word;     // compared exactly, letter case included
    const char* argument; // what follows the word in the help ("TEXT"); "" for nothing
    const char* help;     // what it does, one line
    void (*run)(CommandGroups& groups, const Argument& argument);
};

// The command of the word; null when there is none.
const CommandWord* FindCommand(const QString& word);

} // namespace commands
