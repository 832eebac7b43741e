#pragma once

#include "commands/chatcommands.h"
#include "commands/offer.h"
#include "commands/playback.h"
#include "commands/songpass.h"

#include <functional>

namespace commands {

// What the command groups share: the window's controls, the songs played and the pass.
struct CommandContext {
    explicit CommandContext(CommandDeps deps)
        : d(std::move(deps)), playback(d.player, d.File1, d.room), pass(d.player, playback, d.room),
          playOffer(d.room, QStringLiteral(".play"), d.form.List2, d.form.awaitingChoice),
          queueOffer(d.room, QStringLiteral(".q")), playlistOffer(d.room, QStringLiteral(".pl")) {}

    CommandDeps d;
    WindowControl* window = nullptr;
    ListenAlong listen;
    Playback playback;
    SongPass pass;
    // The songs that ".play" and ".q" found, and the playlists of ".pl", offered by number;
    // ".cancel" drops them all.
    Offer playOffer;
    Offer queueOffer;
    Offer playlistOffer;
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
