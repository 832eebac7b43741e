#include "player/opusdecoder.h"

#include "common/filenames.h"

#include "player/songformat.h"
#include "player/songlength.h"
#include "player/stereomix.h"

#include <QFile>

#include <opus/opusfile.h>

#include <algorithm>

namespace player {

namespace {

// Holes (lost pages) are skipped; this many in a row means nothing more decodes.
constexpr int holeLimit = 64;

} // namespace

std::unique_ptr<OpusDecoder> OpusDecoder::open(const QString& path, QString* why) {
    std::unique_ptr<OpusDecoder> d(new OpusDecoder);
    int error = 0;
    d->file_ = op_open_file(common::fileNameBytes(path).constData(), &error);
    if (!d->file_) {
        *why = notASong(path);
        return nullptr;
    }
    d->path_ = path;
    d->fileBytes_ = QFile(path).size();
    // Opus decodes at 48 kHz whatever rate it was made of.
    std::int64_t total = std::max<std::int64_t>(0, op_pcm_total(d->file_, -1));
    const OpusHead* head = op_head(d->file_, -1);
    if (!plausibleLength(total, kRate, head ? head->channel_count : 2, d->fileBytes_))
        total = 0; // counted by decoding instead
    d->length_ = {total, averageBitRate(d->fileBytes_, total, kRate), total > 0};
    return d;
}

OpusDecoder::~OpusDecoder() {
    if (file_)
        op_free(file_);
}

std::size_t OpusDecoder::read(std::int16_t* into, std::size_t frames) {
    if (atEnd_)
        return 0;
    // Decoded as floats and rounded here: libopusfile's own 16-bit read shapes its dither
    // noise, which costs about as much again as the decoding.
    const std::size_t samples = std::min<std::size_t>(frames, 1 << 16) * 2;
    if (floats_.size() < samples)
        floats_.resize(samples);
    for (int holes = 0; holes < holeLimit; ++holes) {
        const int got = op_read_float_stereo(file_, floats_.data(), int(samples));
        if (got >= 0) {
            const std::size_t n = std::size_t(got) * 2;
            for (std::size_t i = 0; i < n; ++i)
                into[i] = toPcm16(floats_[i]);
            return std::size_t(got);
        }
        if (got != OP_HOLE)
            return 0; // damage that ends the song
    }
    return 0;
}

LengthScan OpusDecoder::lengthScan() const {
    if (length_.exact)
        return {};
    return countingScan(fileBytes_, [path = path_]() -> std::unique_ptr<Decoder> {
        QString ignored;
        return OpusDecoder::open(path, &ignored);
    });
}

std::int64_t OpusDecoder::seek(std::int64_t frame) {
    // libopusfile seeks only to a sample that exists; the end itself is reached by not decoding.
    atEnd_ = length_.exact && frame >= length_.frames;
    if (atEnd_)
        return length_.frames;
    if (op_pcm_seek(file_, ogg_int64_t(std::max<std::int64_t>(0, frame))) != 0)
        return -1;
    return std::int64_t(op_pcm_tell(file_));
}

} // namespace player
