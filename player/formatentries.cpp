// The format module's one way in (see player/formatentries.h).

#include "player/formatentries.h"

#include "player/flacdecoder.h"
#include "player/opusdecoder.h"
#include "player/tagreading.h"
#include "player/vorbisdecoder.h"

namespace player {

namespace {

std::unique_ptr<Decoder> openDecoder(const QString& path, SongFormat format, QString* why) {
    switch (format) {
    case SongFormat::Flac:
        return FlacDecoder::open(path, why);
    case SongFormat::Vorbis:
        return VorbisDecoder::open(path, why);
    case SongFormat::Opus:
        return OpusDecoder::open(path, why);
    case SongFormat::Mp3:
    case SongFormat::Unknown:
        // Neither format is decoded by this module, so both end at the reason and the null pointer
        // below.
        break;
    }
    *why = notASong(path);
    return nullptr;
}

// The values are matched to the members of FormatEntries by position, so both must keep one order.
constexpr FormatEntries kEntries{kFormatEntriesVersion, openDecoder,      readTags,
                                 readEmbeddedCover,     readLoudnessTags, measureLoudness};

} // namespace

} // namespace player

// C linkage keeps the name unmangled, so that it equals kFormatEntriesSymbol.
extern "C" __attribute__((visibility("default"))) const player::FormatEntries*
quorvel_format_entries() {
    return &player::kEntries;
}
