#pragma once

#include "player/coverart.h"
#include "player/decoder.h"
#include "player/songformat.h"
#include "player/songtags.h"

#include <memory>

namespace player {

// What the format module (built apart, loaded by player::FormatModule) hands the program: the
// decoders and the tag reader whose libraries (libFLAC, libvorbisfile, libopusfile, TagLib) a
// player at rest should not map. Everything it returns lives in the program's memory or in
// objects of the module that the caller keeps it loaded for.
struct FormatEntries {
    int version;
    // A FLAC, Vorbis or Opus decoder of the song, `format` being what its first bytes show;
    // null with *why set when it cannot be read.
    std::unique_ptr<Decoder> (*openDecoder)(const QString& path, SongFormat format, QString* why);
    // As player::ReadSongTags.
    SongTags (*readTags)(const QString& path);
    // The cover pictured in the song's tags (see player::ReadCoverArt); null when none.
    CoverArt (*readEmbeddedCover)(const QString& path);
};

// Changes with FormatEntries, so that a module of another build is refused, not called.
inline constexpr int kFormatEntriesVersion = 1;
// The module's one exported function: `const FormatEntries* quorvel_format_entries()`.
inline constexpr char kFormatEntriesSymbol[] = "quorvel_format_entries";

} // namespace player
