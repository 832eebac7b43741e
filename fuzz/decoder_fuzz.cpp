// One decoder on arbitrary bytes: open, read, seek about, and the length scan, checking what
// every decoder promises (player/decoder.h).

#include "fuzz/memoryfile.h"

#if defined(FUZZ_MP3)
#include "player/mp3decoder.h"
using Format = player::Mp3Decoder;
#elif defined(FUZZ_FLAC)
#include "player/flacdecoder.h"
using Format = player::FlacDecoder;
#elif defined(FUZZ_VORBIS)
#include "player/vorbisdecoder.h"
using Format = player::VorbisDecoder;
#elif defined(FUZZ_OPUS)
#include "player/opusdecoder.h"
using Format = player::OpusDecoder;
#elif defined(FUZZ_FFMPEG)
#include "player/ffmpegdecoder.h"
// Every other format, by its content, as the player opens a song of the folder.
struct Format {
    static std::unique_ptr<player::FfmpegDecoder> open(const QString& path, QString* why) {
        return player::FfmpegDecoder::openFile(path, why);
    }
};
#endif

#include <atomic>
#include <vector>

namespace {

// Enough to go through a damaged stream's start, not so much that one input takes seconds.
constexpr std::size_t kReadFrames = 1 << 16;
constexpr std::size_t kChunk = 4096;

void checkLength(const player::SongLength& length) {
    FUZZ_REQUIRE(length.frames >= 0);
    FUZZ_REQUIRE(length.bitRate >= 0);
}

std::size_t readSome(player::Decoder& d, std::vector<std::int16_t>& buffer, std::size_t most) {
    std::size_t total = 0;
    while (total < most) {
        const std::size_t got = d.read(buffer.data(), kChunk);
        FUZZ_REQUIRE(got <= kChunk);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    const QString& path = file.hold(data, size);
    QString why;
    const auto d = Format::open(path, &why);
    if (!d) {
        FUZZ_REQUIRE(!why.isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(d->rate() > 0);
    FUZZ_REQUIRE(d->channels() == 1 || d->channels() == 2);
    const player::SongLength length = d->length();
    checkLength(length);

    // Two channels of room, whatever the song has.
    std::vector<std::int16_t> buffer(kChunk * 2);
    readSome(*d, buffer, kReadFrames);
    // Seeks to places a listener can ask for: the start, the middle and end as declared, past
    // the end, and one the input picks.
    const std::int64_t picked = size >= 4 ? std::int64_t(data[size - 1]) << 12 : 0;
    for (const std::int64_t frame :
         {std::int64_t(0), length.frames / 2, length.frames, length.frames + 1, picked}) {
        const std::int64_t landed = d->seek(frame);
        FUZZ_REQUIRE(landed >= -1);
        readSome(*d, buffer, kChunk * 4);
    }

    const player::LengthScan scan = d->lengthScan();
    if (scan.run) {
        const std::atomic<bool> never{false};
        checkLength(scan.run(never));
    }
    return 0;
}
