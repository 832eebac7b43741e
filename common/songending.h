#pragma once

#include <QStringView>

namespace common {

// The kinds of song file the player plays, by name ending (in lower case), with the media type
// that the desktop is told of. The player itself goes by a file's first bytes; the song list and
// the names shown go by these endings. The first five are the player's own decoders'; the rest
// play through FFmpeg when its module is there (player/ffmpegentries.h).
struct SongKind {
    const char* ending;
    const char* mimeType;
};

inline constexpr SongKind songKinds[] = {
    {".mp3", "audio/mpeg"},       {".flac", "audio/flac"},      {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},        {".opus", "audio/opus"},      {".m4a", "audio/mp4"},
    {".m4b", "audio/mp4"},        {".aac", "audio/aac"},        {".alac", "audio/mp4"},
    {".wav", "audio/wav"},        {".aif", "audio/aiff"},       {".aiff", "audio/aiff"},
    {".aifc", "audio/aiff"},      {".wma", "audio/x-ms-wma"},   {".wv", "audio/x-wavpack"},
    {".ape", "audio/x-ape"},      {".mpc", "audio/x-musepack"}, {".tta", "audio/x-tta"},
    {".mka", "audio/x-matroska"}, {".ac3", "audio/ac3"},        {".mp2", "audio/mpeg"},
};

// The length of the song ending (any letter case) that the name ends in; 0 when none.
inline qsizetype songEndingLength(QStringView name) {
    for (const SongKind& kind : songKinds) {
        const QLatin1StringView e(kind.ending);
        if (name.endsWith(e, Qt::CaseInsensitive))
            return e.size();
    }
    return 0;
}

} // namespace common
