#pragma once

#include "player/decoder.h"

#include <memory>

namespace player {

// What FFmpeg's module (built apart where FFmpeg's libraries are, loaded by player::FfmpegModule)
// hands the program: a decoder of whatever FFmpeg reads, for the songs that the player's own
// decoders do not take. Its libraries take some 30 MB, so the program maps them only while such
// a song plays. Everything it returns lives in the program's memory or in objects of the module
// that the caller keeps it loaded for.
struct FfmpegEntries {
    int version;
    // A decoder of the song file, which FFmpeg recognises by its bytes; it opens nothing else
    // (no address or other file the song's bytes may name). Null with *why set when FFmpeg
    // cannot read it.
    std::unique_ptr<Decoder> (*openFile)(const QString& path, QString* why);
    // As player::openAddress.
    std::unique_ptr<Decoder> (*openAddress)(const QString& address, const std::atomic<bool>& cancel,
                                            QString* why);
};

// Changes with FfmpegEntries, so that a module of another build is refused, not called.
inline constexpr int kFfmpegEntriesVersion = 2;
// The module's one exported function: `const FfmpegEntries* quorvel_ffmpeg_entries()`.
inline constexpr char kFfmpegEntriesSymbol[] = "quorvel_ffmpeg_entries";

} // namespace player
