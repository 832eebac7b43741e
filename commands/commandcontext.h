#pragma once

#include "commands/chatcommands.h"
#include "commands/playback.h"
#include "commands/songpass.h"

#include <functional>

namespace commands {

// What the command groups share: the window's controls, the songs played and the pass.
struct CommandContext {
    explicit CommandContext(CommandDeps deps)
        : d(std::move(deps)), playback(d.player, d.File1), pass(d.player, playback) {}

    CommandDeps d;
    WindowControl* window = nullptr;
    ListenAlong listen;
    Playback playback;
    SongPass pass;
    // Told after repeat or shuffle changed.
    std::function<void()> modeChanged;

    void tellModeChanged() const {
        if (modeChanged)
            modeChanged();
    }
};

} // namespace commands
