#pragma once

#include <QStringView>

namespace common {

// The name endings of the songs the player plays, in lower case; the player itself goes by a
// file's first bytes, the song list and the names shown go by these. The first five are the
// player's own decoders'; the rest play through FFmpeg's module (player/ffmpegentries.h), and
// player::supportedMimeTypes() names their media types.
inline constexpr const char* songEndings[] = {
    ".mp3", ".flac", ".ogg",  ".oga", ".opus", ".m4a", ".m4b", ".aac", ".alac", ".wav", ".aif",
    ".aiff", ".aifc", ".wma", ".wv",  ".ape",  ".mpc", ".tta", ".mka", ".ac3",  ".mp2",
};

// The length of the song ending (any letter case) that the name ends in; 0 when none.
inline qsizetype songEndingLength(QStringView name) {
    for (const char* ending : songEndings) {
        const QLatin1StringView e(ending);
        if (name.endsWith(e, Qt::CaseInsensitive))
            return e.size();
    }
    return 0;
}

} // namespace common
