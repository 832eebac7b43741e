#include "player/mp3decoder.h"

#include "common/filenames.h"

#include "player/songformat.h"
#include "player/songlength.h"

#include <QFile>

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace player {

namespace {

// Random bytes would otherwise be searched to their end for a frame.
constexpr std::int64_t probeBudget = 64 * 1024;

// The file as libmpg123 reads it: only the bytes between the tags, a read budget while probing,
// and a flag that aborts a scan. Tag bytes could otherwise be taken for frames and heard.
// libmpg123 asks for a frame at a time; reading ahead spares a system call per frame, which
// is most of the time a scan for the length takes.
struct FileSource {
    int fd = -1;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t at = 0;
    std::int64_t budget = std::numeric_limits<std::int64_t>::max();
    const std::atomic<bool>* cancel = nullptr;
    std::vector<char> ahead;
    std::int64_t aheadAt = 0; // file offset of ahead[0]

    ~FileSource() {
        if (fd >= 0)
            ::close(fd);
    }
};

constexpr std::size_t readAheadBytes = 64 * 1024;

ssize_t readAt(int fd, void* into, std::size_t bytes, std::int64_t at) {
    ssize_t got;
    do
        got = ::pread(fd, into, bytes, off_t(at));
    while (got < 0 && errno == EINTR);
    return got;
}

mpg123_ssize_t readSource(void* handle, void* buffer, size_t bytes) {
    auto* source = static_cast<FileSource*>(handle);
    if (source->cancel && source->cancel->load())
        return -1;
    const std::int64_t left = std::min(source->budget, source->end - source->at);
    if (left <= 0)
        return 0;
    bytes = static_cast<size_t>(std::min<std::int64_t>(std::int64_t(bytes), left));
    const std::int64_t aheadEnd = source->aheadAt + std::int64_t(source->ahead.size());
    if ((source->at < source->aheadAt || source->at >= aheadEnd) && bytes < readAheadBytes) {
        source->ahead.resize(std::size_t(std::min<std::int64_t>(readAheadBytes, left)));
        const ssize_t got =
            readAt(source->fd, source->ahead.data(), source->ahead.size(), source->at);
        source->ahead.resize(got > 0 ? std::size_t(got) : 0);
        source->aheadAt = source->at;
        if (got < 0)
            return -1;
    }
    ssize_t got;
    if (source->at >= source->aheadAt &&
        source->at < source->aheadAt + std::int64_t(source->ahead.size())) {
        const std::size_t from = std::size_t(source->at - source->aheadAt);
        got = ssize_t(std::min(bytes, source->ahead.size() - from));
        std::memcpy(buffer, source->ahead.data() + from, std::size_t(got));
    } else {
        got = readAt(source->fd, buffer, bytes, source->at);
    }
    if (got > 0) {
        source->budget -= got;
        source->at += got;
    }
    return got;
}

off_t seekSource(void* handle, off_t offset, int whence) {
    auto* source = static_cast<FileSource*>(handle);
    const std::int64_t base = whence == SEEK_SET   ? source->start
                              : whence == SEEK_CUR ? source->at
                                                   : source->end;
    if (offset < source->start - base) {
        errno = EINVAL;
        return -1;
    }
    source->at = base + offset;
    return off_t(source->at - source->start);
}

} // namespace

// How the decoder trims LAME's encoder delay and padding off the stream, so that a length
// found by scanning on another handle is what the playing handle decodes.
struct Trim {
    bool active = false;
    std::int64_t begin = 0;   // encoder and decoder delay, cut at the start
    std::int64_t padding = 0; // encoder delay and padding, when the stream outruns the tag
    std::int64_t length = 0;  // what the tag's frame count leaves

    // Decoded samples of a stream of `raw` samples. A stream cut short loses its end, but
    // never its delay at the start; one longer than the tag says keeps all but the padding.
    std::int64_t decoded(std::int64_t raw) const {
        if (!active)
            return raw;
        return std::max<std::int64_t>(0, std::min(raw - begin, std::max(raw - padding, length)));
    }

    static Trim of(mpg123_handle* h, const Mp3FileInfo& info) {
        long delay = -1, padding = -1, decoderDelay = -1;
        mpg123_getstate(h, MPG123_ENC_DELAY, &delay, nullptr);
        mpg123_getstate(h, MPG123_ENC_PADDING, &padding, nullptr);
        mpg123_getstate(h, MPG123_DEC_DELAY, &decoderDelay, nullptr);
        const off_t length = mpg123_length(h);
        // libmpg123 trims only with the tag's frame count to place the end.
        if (delay < 0 || padding < 0 || info.infoFrames <= 0 || length < 0)
            return {};
        return {true, delay + std::max(0L, decoderDelay), std::int64_t(delay) + padding,
                std::int64_t(length)};
    }
};

struct Mp3Track {
    std::unique_ptr<FileSource> source;
    mpg123_handle* handle = nullptr;
    long rate = 0;
    int channels = 0;

    ~Mp3Track() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }

    // Opens the file and decodes far enough to know its format; null with *why set if it
    // holds no MPEG audio. Without gapless, the full frames are decoded, as a scan counts them.
    static std::unique_ptr<Mp3Track> open(const QString& path, const Mp3FileInfo& info,
                                          std::int64_t budget, const std::atomic<bool>* cancel,
                                          QString* why, bool gapless = true) {
        auto track = std::make_unique<Mp3Track>();
        track->source = std::make_unique<FileSource>();
        track->source->start = info.audioStart;
        track->source->end = info.audioEnd;
        track->source->at = info.audioStart;
        track->source->budget = budget;
        track->source->cancel = cancel;
        track->source->fd = common::openForReading(path);
        if (track->source->fd < 0) {
            *why = QStringLiteral("cannot read %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        int err = MPG123_OK;
        track->handle = mpg123_new(nullptr, &err);
        if (!track->handle) {
            *why = QString::fromLocal8Bit(mpg123_plain_strerror(err));
            return nullptr;
        }
        mpg123_handle* h = track->handle;
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
        mpg123_param(h, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_format_none(h);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        int encoding = 0;
        if (mpg123_replace_reader_handle(h, readSource, seekSource, nullptr) != MPG123_OK ||
            mpg123_open_handle(h, track->source.get()) != MPG123_OK ||
            mpg123_getformat(h, &track->rate, &track->channels, &encoding) != MPG123_OK ||
            track->rate <= 0) {
            *why = notASong(path);
            return nullptr;
        }
        // Keep one format so that a stray frame cannot change it mid-song.
        mpg123_format_none(h);
        mpg123_format(h, track->rate, track->channels, MPG123_ENC_SIGNED_16);
        track->source->budget = std::numeric_limits<std::int64_t>::max();
        return track;
    }
};

namespace {

// Samples that the playing handle will decode, found by reading every frame on a handle of
// its own: scanning the playing handle would make libmpg123 drop its trimming for a stream
// cut short. -1 when the scan fails or is cancelled.
std::int64_t scanLength(const QString& path, const Mp3FileInfo& info, const Trim& trim,
                        const std::atomic<bool>& cancel) {
    QString ignored;
    auto track = Mp3Track::open(path, info, std::numeric_limits<std::int64_t>::max(), &cancel,
                                &ignored, false);
    if (!track || mpg123_scan(track->handle) != MPG123_OK || cancel.load())
        return -1;
    const off_t raw = mpg123_length(track->handle);
    return raw > 0 ? trim.decoded(raw) : -1;
}

// The average bit rate of a song of `frames` frames. A CBR file without an Info header answers
// its nominal rate, not one skewed by padding; a free-format file has no nominal rate: its
// average is the answer.
int bitRate(std::int64_t frames, long rate, const Mp3FileInfo& info, int frameKbps) {
    const double seconds = rate > 0 ? double(frames) / double(rate) : 0;
    const int frameRate = frameKbps * 1000;
    if (seconds <= 0)
        return frameRate;
    const double average = double(info.audioBytes()) * 8 / seconds;
    if (frameRate > 0 &&
        (info.constantBitRate || std::abs(average - frameRate) <= frameRate * 0.01))
        return frameRate;
    return wholeBitRate(average);
}

} // namespace

std::unique_ptr<Mp3Decoder> Mp3Decoder::open(const QString& path, QString* why) {
    std::unique_ptr<Mp3Decoder> decoder(new Mp3Decoder);
    decoder->path_ = path;
    decoder->info_ = Mp3FileInfo::read(path);
    decoder->track_ = Mp3Track::open(path, decoder->info_, probeBudget, nullptr, why);
    if (!decoder->track_)
        return nullptr;
    mpg123_handle* h = decoder->track_->handle;
    mpg123_frameinfo frame{};
    mpg123_info(h, &frame);
    decoder->frameKbps_ = frame.bitrate;
    const off_t length = mpg123_length(h);
    std::int64_t frames = length > 0 ? std::int64_t(length) : 0;
    // A frame count that the bytes cannot hold (an Info header's, damaged or lying) is no
    // length: the first frame's bit rate over the bytes is the guess until the scan counts.
    const std::int64_t bytes = decoder->info_.audioBytes();
    if (frames > 0 && !plausibleLength(frames, decoder->rate(), decoder->channels(), bytes)) {
        decoder->info_.trustedLength = false;
        frames = frame.bitrate > 0 ? std::int64_t(double(bytes) * 8.0 * double(decoder->rate()) /
                                                  (double(frame.bitrate) * 1000.0))
                                   : 0;
    }
    decoder->length_ = {frames, bitRate(frames, decoder->rate(), decoder->info_, frame.bitrate),
                        decoder->info_.trustedLength};
    return decoder;
}

Mp3Decoder::~Mp3Decoder() = default;

long Mp3Decoder::rate() const {
    return track_->rate;
}

int Mp3Decoder::channels() const {
    return track_->channels;
}

std::size_t Mp3Decoder::read(std::int16_t* into, std::size_t frames) {
    const std::size_t frameBytes = sizeof(std::int16_t) * std::size_t(track_->channels);
    for (;;) {
        std::size_t bytes = 0;
        const int rc = mpg123_read(track_->handle, into, frames * frameBytes, &bytes);
        if (bytes > 0)
            return bytes / frameBytes;
        // The end, or damage such as a file cut short.
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return 0;
    }
}

std::int64_t Mp3Decoder::seek(std::int64_t frame) {
    const off_t at = mpg123_seek(track_->handle, off_t(frame), SEEK_SET);
    return at >= 0 ? std::int64_t(at) : -1;
}

SongLength Mp3Decoder::length() const {
    return length_;
}

LengthScan Mp3Decoder::lengthScan() const {
    if (length_.exact)
        return {};
    // The scan needs only what the bytes and the opening said, copied for its own thread.
    const Trim trim = Trim::of(track_->handle, info_);
    return {info_.audioBytes(),
            [path = path_, info = info_, trim, rate = track_->rate, kbps = frameKbps_,
             guess = length_](const std::atomic<bool>& cancel) {
                const std::int64_t frames = scanLength(path, info, trim, cancel);
                if (frames <= 0)
                    return guess;
                return SongLength{frames, bitRate(frames, rate, info, kbps), true};
            }};
}

} // namespace player
