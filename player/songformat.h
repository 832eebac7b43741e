#pragma once

#include <QString>
#include <QStringList>

namespace player {

// The kinds of song the player tells apart by their first bytes. Mp3, Flac, Vorbis and Opus
// have decoders of the player's own; the rest play through FFmpeg's module, and TagLib reads
// the tags of all but Other.
enum class SongFormat {
    Unknown,
    Mp3,
    Flac,
    Vorbis,
    Opus,
    Mp4,      // M4A: AAC, ALAC
    Asf,      // WMA
    Wav,      // RIFF WAVE
    Aiff,     // AIFF and AIFF-C
    Ape,      // Monkey's Audio
    WavPack,
    Musepack, // SV7 and SV8
    TrueAudio,
    Other,    // marked as something FFmpeg may read (Matroska, AAC in ADTS, AC-3 …)
};

// The format that the file's first bytes show, whatever its name says. Bytes with no mark of
// their own (an MP3 stream need not start with a tag or even a frame) read as Mp3, for the MP3
// decoder to accept or refuse (and FFmpeg after it); Unknown for a file that cannot be read or
// an Ogg stream of another codec.
SongFormat songFormat(const QString& path);
// The same from the file's first bytes (at least 512 where the file has them) and, where the
// bytes begin with an ID3v2 tag, the 16 bytes after it.
SongFormat songFormatOf(const QByteArray& head, const QByteArray& afterTag);

// Whether the player's own decoders play the format; the others need FFmpeg's module.
bool isOwnFormat(SongFormat format);

// The media types of the songs that the decoders take, each once, for the desktop (the media
// panel's SupportedMimeTypes). A decoder that takes a new kind of song adds its types here.
QStringList supportedMimeTypes();

// Why a file that no decoder takes is not played.
QString notASong(const QString& path);

} // namespace player
