#pragma once

#include "player/coverart.h"
#include "player/songtags.h"

namespace player {

// TagLib's part of the format module (player/formatentries.h); each thread-safe.

// As player::ReadSongTags.
SongTags readTags(const QString& path);

// The song's embedded front cover (ID3v2 APIC, FLAC PICTURE, the picture of a Vorbis comment;
// a picture of type "other" where no front cover is marked); null when there is none.
CoverArt readEmbeddedCover(const QString& path);

} // namespace player
