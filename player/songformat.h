#pragma once

#include <QString>
#include <QStringList>

namespace player {

// The kinds of song the player decodes and reads tags of.
enum class SongFormat { Unknown, Mp3, Flac, Vorbis, Opus };

// The format that the file's first bytes show, whatever its name says. Bytes with no mark of
// their own (an MP3 stream need not start with a tag or even a frame) read as Mp3, for the MP3
// decoder to accept or refuse; Unknown for a file that cannot be read or an Ogg stream of
// another codec.
SongFormat songFormat(const QString& path);

// The media types of the songs that the decoders take, each once, for the desktop (the media
// panel's SupportedMimeTypes). A decoder that takes a new kind of song adds its types here.
QStringList supportedMimeTypes();

// Why a file that no decoder takes is not played.
QString notASong(const QString& path);

} // namespace player
