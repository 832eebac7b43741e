#include "player/vorbisdecoder.h"

#include "common/filenames.h"

#include "player/songformat.h"
#include "player/songlength.h"

#include <QFile>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace player {

namespace {

// Holes (lost pages) are skipped; this many in a row means nothing more decodes.
constexpr int holeLimit = 64;

std::size_t readFile(void* into, std::size_t size, std::size_t count, void* file) {
    return std::fread(into, size, count, static_cast<FILE*>(file));
}

int seekFile(void* file, ogg_int64_t offset, int whence) {
    return fseeko(static_cast<FILE*>(file), off_t(offset), whence);
}

int closeFile(void* file) {
    return std::fclose(static_cast<FILE*>(file));
}

long tellFile(void* file) {
    return long(ftello(static_cast<FILE*>(file)));
}

} // namespace

// Owns the libvorbisfile state and, through it, the FILE: ov_clear calls closeFile. It may run
// only after a successful open, which is what the flag records.
struct VorbisFile {
    OggVorbis_File vf{};
    bool open = false;
    ~VorbisFile() {
        if (open)
            ov_clear(&vf);
    }
};

std::unique_ptr<VorbisDecoder> VorbisDecoder::open(const QString& path, QString* why) {
    std::unique_ptr<VorbisDecoder> d(new VorbisDecoder);
    d->file_ = std::make_unique<VorbisFile>();
    FILE* file = std::fopen(common::fileNameBytes(path).constData(), "rbe");
    if (!file) {
        *why = QStringLiteral("cannot read %1").arg(path);
        return nullptr;
    }
    const ov_callbacks callbacks{readFile, seekFile, closeFile, tellFile};
    if (ov_open_callbacks(file, &d->file_->vf, nullptr, 0, callbacks) != 0) {
        std::fclose(file); // on failure the file stays the caller's
        *why = notASong(path);
        return nullptr;
    }
    d->file_->open = true;
    OggVorbis_File* vf = &d->file_->vf;
    const vorbis_info* info = ov_info(vf, 0);
    if (!info || info->rate <= 0 || info->channels <= 0) {
        *why = notASong(path);
        return nullptr;
    }
    d->rate_ = info->rate;
    d->sourceChannels_ = info->channels;
    if (info->channels > 2)
        d->mix_.emplace(info->channels, StereoMix::Order::Vorbis);
    d->path_ = path;
    d->fileBytes_ = QFile(path).size();
    // Playing stops at the first link of another shape (read()): only the links before count.
    std::int64_t total = 0;
    for (int link = 0; link < ov_streams(vf); ++link) {
        const vorbis_info* shape = ov_info(vf, link);
        const ogg_int64_t frames = ov_pcm_total(vf, link);
        if (!shape || shape->channels != info->channels || shape->rate != info->rate || frames < 0)
            break;
        total = frames > INT64_MAX - total ? INT64_MAX : total + frames;
    }
    // An unseekable stream tells no length; one whose last granule the file cannot hold
    // (damage, or a lie) neither: both are counted by decoding.
    if (!plausibleLength(total, d->rate_, d->sourceChannels_, d->fileBytes_))
        total = 0;
    d->length_ = {total, averageBitRate(d->fileBytes_, total, d->rate_), total > 0};
    return d;
}

VorbisDecoder::~VorbisDecoder() = default;

// Returns the frames written, often fewer than asked for, so callers have to loop; 0 ends the
// song.
std::size_t VorbisDecoder::read(std::int16_t* into, std::size_t frames) {
    OggVorbis_File* vf = &file_->vf;
    const auto out = std::size_t(channels());
    for (int holes = 0; holes < holeLimit;) {
        int link = 0;
        long got;
        if (mix_) {
            float** planes = nullptr;
            // Asks for at most 65536 frames and gets one plane of floats per channel. The planes
            // belong to the library and hold only until its next call, so they are mixed at once.
            got = ov_read_float(vf, &planes, int(std::min<std::size_t>(frames, 1 << 16)), &link);
            if (got > 0) {
                // The buffer's layout and the mixer were settled by the first link. Sound of
                // another shape would be misread, so it ends the song instead.
                const vorbis_info* info = ov_info(vf, link);
                if (!info || info->channels != sourceChannels_ || info->rate != rate_)
                    return 0;
                float frame[8] = {};
                std::vector<float> wide;
                float* in = frame;
                // The array on the stack serves up to eight channels; a wider frame goes to the
                // vector, as the copy loop would run past the array.
                if (sourceChannels_ > 8) {
                    wide.resize(std::size_t(sourceChannels_));
                    in = wide.data();
                }
                for (long i = 0; i < got; ++i) {
                    for (int c = 0; c < sourceChannels_; ++c)
                        in[c] = planes[c][i];
                    float stereo[2];
                    mix_->mix(in, stereo);
                    into[2 * i] = toPcm16(stereo[0]);
                    into[2 * i + 1] = toPcm16(stereo[1]);
                }
                return std::size_t(got);
            }
        } else {
            // Room in bytes, two per sample: 1000 stereo frames give 4000. The cap of 1 MiB also
            // keeps the value within int.
            const int bytes = int(std::min<std::size_t>(frames * out * 2, 1 << 20));
            got = ov_read(vf, reinterpret_cast<char*>(into), bytes, 0, 2, 1, &link);
            if (got > 0) {
                const vorbis_info* info = ov_info(vf, link);
                if (!info || info->channels != sourceChannels_ || info->rate != rate_)
                    return 0;
                // Bytes back to frames: 4000 bytes of stereo are 4000 / 4 = 1000.
                return std::size_t(got) / (2 * out);
            }
        }
        if (got != OV_HOLE)
            return 0; // the end, or damage that ends the song
        // Decoded sound returns at once, so this counts only holes in a row. Reaching the limit
        // gives 0, just like the end of the song.
        ++holes;
    }
    return 0;
}

LengthScan VorbisDecoder::lengthScan() const {
    if (length_.exact)
        return {};
    return countingScan(fileBytes_, [path = path_]() -> std::unique_ptr<Decoder> {
        QString ignored;
        return VorbisDecoder::open(path, &ignored);
    });
}

std::int64_t VorbisDecoder::seek(std::int64_t frame) {
    // Seeks go by the granule positions. Where those do not hold (the length had to be
    // counted), libvorbisfile's bisection can hand libogg damage that it does not survive
    // (a negative memmove in ogg_stream_pagein): such a stream only goes back to its start,
    // by opening it afresh.
    if (!length_.exact) {
        if (frame > 0)
            return -1;
        QString ignored;
        const std::unique_ptr<VorbisDecoder> fresh = open(path_, &ignored);
        if (!fresh || fresh->rate_ != rate_ || fresh->sourceChannels_ != sourceChannels_)
            return -1;
        file_ = std::move(fresh->file_);
        return 0;
    }
    OggVorbis_File* vf = &file_->vf;
    if (ov_pcm_seek(vf, ogg_int64_t(std::max<std::int64_t>(0, frame))) != 0)
        return -1;
    return std::int64_t(ov_pcm_tell(vf));
}

} // namespace player
