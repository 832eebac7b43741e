#pragma once

#include "common/songtags.h"

#include <QString>

namespace player {

using common::SongTags;

// Reads the tags of an MP3 (ID3v2 in any of its encodings, where it lacks a field ID3v1),
// FLAC, Ogg Vorbis or Opus file (Vorbis comments; for FLAC an ID3v2 tag where they lack a
// field); all empty for a file without tags, one that cannot be read and one that is no
// regular file (a FIFO or a device is never waited on). Several texts in one
// field are joined with " / ". Safe to call from several threads at once.
SongTags ReadSongTags(const QString& path);

} // namespace player
