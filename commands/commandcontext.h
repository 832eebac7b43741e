#pragma once

#include "commands/chatcommands.h"
#include "commands/playback.h"
#include "commands/songpass.h"

#include <functional>

namespace commands {

// What the command groups share: the window's controls, the songs played and the pass.
struct CommandContext {
    explicit CommandContext(CommandDeps deps)
        : d(std::move(deps)), playback(d.player, d.File1, d.room),
          pass(d.player, playback, d.room) {}

    CommandDeps d;
    WindowControl* window = nullptr;
    ListenAlong listen;
    Playback playback;
    SongPass pass;
    // Told after repeat or shuffle changed.
    std::function<void()> modeChanged;

    // Types the line into the room.
    void say(const QString& line) const { d.room.say(line); }

    void tellModeChanged() const {
        if (modeChanged)
            modeChanged();
    }
};

} // namespace commands
