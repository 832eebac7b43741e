#pragma once

#include "player/coverart.h"
#include "player/loudness.h"
#include "player/songtags.h"

#include <QString>

namespace player {

// The loudness that a song's tags give, and its album's name ("" when it has none).
struct LoudnessTags {
    SongLoudness loudness;
    QString album;
};

// TagLib's part of the format module (player/formatentries.h); each thread-safe.

// As player::ReadSongTags.
SongTags readTags(const QString& path);

// The song's embedded front cover (ID3v2 APIC, FLAC PICTURE, the picture of a Vorbis comment;
// a picture of type "other" where no front cover is marked); null when there is none.
CoverArt readEmbeddedCover(const QString& path);

// ReplayGain 2.0 in ID3v2 TXXX, APE, Vorbis comments and MP4 freeform atoms; Opus's R128 gains
// (see player::loudnessFromTags). Nothing known for a file without them.
LoudnessTags readLoudnessTags(const QString& path);

} // namespace player
