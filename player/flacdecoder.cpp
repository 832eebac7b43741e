/*
 * Decodes a FLAC file through libFLAC into interleaved 16-bit samples, with more than two channels
 * mixed down to two. open() runs the decoder through the metadata, which the callback stores, and
 * settles the length from it. read() hands out pending_ and, once that is drained, has libFLAC
 * decode another frame, which comes back through the write callback into take() before the call
 * returns. seek() empties pending_ first, and libFLAC refills it from within the seek itself.
 * Where the header gives no usable count, lengthScan() has a second decoder count the frames.
 */
#include "player/flacdecoder.h"

#include "common/filenames.h"

#include "player/songformat.h"
#include "player/songlength.h"

#include <QFile>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace player {

// libFLAC's callbacks; the client data is the decoder.
struct FlacCallbacks {
    // A false from take() aborts libFLAC's decoder; read() then finds the ABORTED state and ends
    // the song there.
    static FLAC__StreamDecoderWriteStatus written(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self) {
        const FLAC__FrameHeader& h = frame->header;
        return static_cast<FlacDecoder*>(self)->take(h.blocksize, int(h.channels),
                                                     int(h.bits_per_sample), long(h.sample_rate),
                                                     buffer)
                   ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                   : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* data, void* self) {
        auto* d = static_cast<FlacDecoder*>(self);
        if (data->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        // total_samples counts per channel, so it is a number of frames; 0 means that the encoder
        // did not know it.
        const FLAC__StreamMetadata_StreamInfo& info = data->data.stream_info;
        d->rate_ = long(info.sample_rate);
        d->sourceChannels_ = int(info.channels);
        d->bits_ = int(info.bits_per_sample);
        d->totalFrames_ = std::int64_t(info.total_samples);
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
        // Damage is skipped: libFLAC looks for the next frame and the song goes on.
    }
};

std::unique_ptr<FlacDecoder> FlacDecoder::open(const QString& path, QString* why) {
    std::unique_ptr<FlacDecoder> d(new FlacDecoder);
    d->path_ = path;
    FILE* file = std::fopen(common::fileNameBytes(path).constData(), "rbe");
    if (!file) {
        *why = QStringLiteral("cannot read %1: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    d->decoder_ = FLAC__stream_decoder_new();
    if (!d->decoder_) {
        std::fclose(file);
        *why = QStringLiteral("out of memory");
        return nullptr;
    }
    // The file is libFLAC's from here on, also when the start fails.
    const auto status =
        FLAC__stream_decoder_init_FILE(d->decoder_, file, FlacCallbacks::written,
                                       FlacCallbacks::metadata, FlacCallbacks::error, d.get());
    // The order matters: the metadata call needs a successful init, and it fills the fields tested
    // after it. Holding bits_ to 4..32 keeps the shifts in take() within range.
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_metadata(d->decoder_) || d->rate_ <= 0 ||
        d->sourceChannels_ <= 0 || d->bits_ < 4 || d->bits_ > 32) {
        *why = notASong(path);
        return nullptr;
    }
    if (d->sourceChannels_ > 2)
        d->mix_.emplace(d->sourceChannels_, StereoMix::Order::Flac);
    // Stays 0 if libFLAC cannot tell its position, and the whole file then counts as audio.
    FLAC__uint64 audioStart = 0;
    FLAC__stream_decoder_get_decode_position(d->decoder_, &audioStart);
    d->audioBytes_ = std::max<std::int64_t>(0, QFile(path).size() - std::int64_t(audioStart));
    // A count that the file's size cannot hold (damage, or a lie) is counted anew by decoding.
    if (!plausibleLength(d->totalFrames_, d->rate_, d->sourceChannels_, d->audioBytes_))
        d->totalFrames_ = 0;
    const std::int64_t frames = d->totalFrames_;
    // A count of 0 marks the length as not exact, which is what makes lengthScan() offer a scan.
    d->length_ = {frames, averageBitRate(d->audioBytes_, frames, d->rate_), frames > 0};
    return d;
}

FlacDecoder::~FlacDecoder() {
    if (decoder_) {
        // Finishing also closes the FILE that open() handed over.
        FLAC__stream_decoder_finish(decoder_);
        FLAC__stream_decoder_delete(decoder_);
    }
}

// Replaces what pending_ held, so callers drain or clear it first. The buffer has one array per
// channel; the output is interleaved.
bool FlacDecoder::take(std::size_t blockFrames, int channels, int bits, long rate,
                       const std::int32_t* const buffer[]) {
    // A frame of another shape than the header announced is damage, not a new format.
    if (channels != sourceChannels_ || bits != bits_ || rate != rate_)
        return false;
    const int out = this->channels();
    pending_.resize(pendingAt_ = 0);
    pending_.reserve(blockFrames * std::size_t(out));
    if (mix_) {
        // Full scale becomes 1.0: at 16 bits the divisor is 32768, so -32768 gives -1.0. The
        // unsigned 1 lets 32-bit sound shift by 31.
        const float scale = 1.0f / float(1u << (bits_ - 1));
        std::vector<float> in(static_cast<std::size_t>(sourceChannels_));
        float stereo[2];
        for (std::size_t i = 0; i < blockFrames; ++i) {
            for (int c = 0; c < sourceChannels_; ++c)
                in[std::size_t(c)] = float(buffer[c][i]) * scale;
            mix_->mix(in.data(), stereo);
            pending_.push_back(toPcm16(stereo[0]));
            pending_.push_back(toPcm16(stereo[1]));
        }
        return true;
    }
    for (std::size_t i = 0; i < blockFrames; ++i)
        for (int c = 0; c < out; ++c) {
            const std::int32_t s = buffer[c][i];
            // Brings the sample to 16 bits: 24-bit 8388607 >> 8 gives 32767, and 8-bit -128 * 256
            // gives -32768.
            pending_.push_back(
                std::int16_t(bits_ >= 16 ? s >> (bits_ - 16) : s * (1 << (16 - bits_))));
        }
    return true;
}

// May return fewer frames than asked, since a call stops at the end of the pending block: with
// 4096 stereo frames pending, a request for 5000 copies 8192 samples and returns 4096. 0 means the
// end.
std::size_t FlacDecoder::read(std::int16_t* into, std::size_t frames) {
    const auto out = std::size_t(channels());
    while (pendingAt_ >= pending_.size()) {
        if (atEnd_)
            return 0;
        const auto state = FLAC__stream_decoder_get_state(decoder_);
        // libFLAC numbers its error states above END_OF_STREAM, so the last comparison catches
        // those too.
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED ||
            state > FLAC__STREAM_DECODER_END_OF_STREAM)
            return 0;
        if (!FLAC__stream_decoder_process_single(decoder_))
            return 0;
    }
    const std::size_t samples = std::min(frames * out, pending_.size() - pendingAt_);
    std::copy_n(pending_.begin() + std::ptrdiff_t(pendingAt_), samples, into);
    pendingAt_ += samples;
    return samples / out;
}

std::int64_t FlacDecoder::seek(std::int64_t frame) {
    pending_.clear();
    pendingAt_ = 0;
    // libFLAC seeks only to a sample that exists; the end itself is reached by not decoding.
    atEnd_ = totalFrames_ > 0 && frame >= totalFrames_;
    if (atEnd_)
        return totalFrames_;
    // After the last frame was read, this sets the decoder looking for frames again.
    if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM)
        FLAC__stream_decoder_flush(decoder_);
    // The block that holds the sample comes to take() cut to start at it.
    if (FLAC__stream_decoder_seek_absolute(decoder_,
                                           FLAC__uint64(std::max<std::int64_t>(0, frame))))
        return std::max<std::int64_t>(0, frame);
    // A failed seek may already have delivered a block, which would play from the wrong place.
    pending_.clear();
    // libFLAC stays in SEEK_ERROR until flushed, and read() would take that state for the end.
    if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(decoder_);
    return -1;
}

LengthScan FlacDecoder::lengthScan() const {
    if (length_.exact)
        return {};
    // A stream whose header leaves the count out, or gives one it cannot hold: count what
    // decodes.
    return countingScan(audioBytes_, [path = path_]() -> std::unique_ptr<Decoder> {
        QString ignored;
        return FlacDecoder::open(path, &ignored);
    });
}

} // namespace player
