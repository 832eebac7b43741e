/*
 * Picks a decoder class by the song's detected format and returns the result of that class's
 * open() unchanged, including its failures.
 */
#include "player/decoder.h"

#include "player/flacdecoder.h"
#include "player/mp3decoder.h"
#include "player/opusdecoder.h"
#include "player/songformat.h"
#include "player/vorbisdecoder.h"

namespace player {

std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why) {
    switch (songFormat(path)) {
    case SongFormat::Mp3:
        return Mp3Decoder::open(path, why);
    case SongFormat::Flac:
        return FlacDecoder::open(path, why);
    case SongFormat::Vorbis:
        return VorbisDecoder::open(path, why);
    case SongFormat::Opus:
        return OpusDecoder::open(path, why);
    case SongFormat::Unknown:
        // Leaves the switch for the shared refusal below, which writes to `why` unchecked, so it
        // must not be null.
        break;
    }
    *why = QStringLiteral("not a song the player can play: %1").arg(path);
    return nullptr;
}

} // namespace player
