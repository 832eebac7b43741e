#pragma once

#include "player/coverart.h"
#include "player/decoder.h"
#include "player/loudnessmeter.h"
#include "player/songformat.h"
#include "player/songtags.h"
#include "player/tagreading.h"

#include <memory>

namespace player {

// What the format module (built apart, loaded by player::FormatModule) hands the program: the
// decoders, the tag reader and the loudness meter whose libraries (libFLAC, libvorbisfile,
// libopusfile, TagLib, libebur128) a player at rest should not map. Everything it returns lives in the program's memory or in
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
    // As player::readLoudnessTags.
    LoudnessTags (*readLoudnessTags)(const QString& path);
    // As player::measureLoudness, for a decoder of any format (the program's MP3 one too).
    MeasuredLevel (*measureLoudness)(Decoder& decoder, const std::atomic<bool>& cancel);
};

// Changes with FormatEntries, so that a module of another build is refused, not called.
inline constexpr int kFormatEntriesVersion = 2;
// The module's one exported function: `const FormatEntries* quorvel_format_entries()`.
inline constexpr char kFormatEntriesSymbol[] = "quorvel_format_entries";

} // namespace player
