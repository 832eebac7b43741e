#pragma once

#include "library/indexedtags.h"
#include "library/songlist.h"
#include "library/tagindex.h"
#include "player/mediaplayer.h"

namespace commands {

// The player's tag reader, as the tag index takes it.
library::TagReader SongTagReader();

// Title, artist and album of the open song: the player's own, or the index's where the
// player read none (or no index is given, nothing).
player::SongTags PlayingSongTags(const player::MediaPlayer& player, const library::SongList& songs,
                                 const library::TagIndex* index);

} // namespace commands
