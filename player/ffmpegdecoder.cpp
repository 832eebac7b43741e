#include "player/ffmpegdecoder.h"

#include "player/songformat.h"
#include "player/songlength.h"
#include "player/webaddress.h"

#include "common/filenames.h"
#include "common/textcodec.h"

#include <QFile>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

namespace {

constexpr int ioBufferBytes = 64 * 1024;
// A seek starts decoding this far before its place, so that a codec of overlapping blocks is
// warm where the song goes on.
constexpr double seekPrerollSeconds = 0.1;

int readFd(void* opaque, std::uint8_t* into, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, into, std::size_t(size));
        if (got > 0)
            return int(got);
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

std::int64_t seekFd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : std::int64_t(at);
}

// Network limits: each connection and read, the whole of opening, and the reconnects of a stream
// that drops (FFmpeg waits 0, 1, 2, then 4 s and gives up past that).
constexpr std::int64_t ioTimeoutUs = 5'000'000;
constexpr std::int64_t openTimeoutUs = 10'000'000;
constexpr char reconnectDelayMaxSeconds[] = "4";
// A stream that has given no sound for this long is given up, whatever FFmpeg still tries: the
// first read's wait and the reconnects' waits fit within it.
constexpr std::int64_t stallGiveUpUs = 15'000'000;
// Protocols that an address may go through: HTTP, over TLS for https, and HLS's decryption.
constexpr char webProtocols[] = "http,https,tls,tcp,crypto";
constexpr char certificates[] = "/etc/ssl/certs/ca-certificates.crt";
// A playlist's text is read up to this much; and playlists naming playlists this deep.
constexpr int playlistBytes = 64 * 1024;
constexpr int playlistDepth = 2;

AVDictionary* webOptions() {
    AVDictionary* o = nullptr;
    av_dict_set(&o, "protocol_whitelist", webProtocols, 0);
    av_dict_set(&o, "timeout", QByteArray::number(qlonglong(ioTimeoutUs)).constData(), 0);
    av_dict_set(&o, "reconnect", "1", 0);
    av_dict_set(&o, "reconnect_streamed", "1", 0);
    av_dict_set(&o, "reconnect_delay_max", reconnectDelayMaxSeconds, 0);
    av_dict_set(&o, "icy", "1", 0);
    av_dict_set(&o, "tls_verify", "1", 0);
    av_dict_set(&o, "ca_file", certificates, 0);
    av_dict_set(&o, "user_agent", "quorvel", 0);
    return o;
}

// What went wrong, in words for the room.
QString addressError(int code) {
    switch (code) {
    case AVERROR(ECONNREFUSED):
        return QStringLiteral("connection refused");
    case AVERROR(ETIMEDOUT):
    case AVERROR_EXIT:
        return QStringLiteral("no answer");
    case AVERROR_HTTP_NOT_FOUND:
        return QStringLiteral("not found (404)");
    case AVERROR_HTTP_FORBIDDEN:
        return QStringLiteral("forbidden (403)");
    case AVERROR_HTTP_UNAUTHORIZED:
        return QStringLiteral("a login is asked (401)");
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX:
        return QStringLiteral("refused by the server");
    case AVERROR_HTTP_SERVER_ERROR:
        return QStringLiteral("the server failed (5xx)");
    case AVERROR_INVALIDDATA:
        return noSoundThere();
    default: {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        return QString::fromUtf8(text).toLower();
    }
    }
}

// Whether the host has an address; FFmpeg's own failure to find one reads as a plain I/O error.
bool hostResolves(const QString& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(QUrl::toAce(host).constData(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    return status == 0;
}

// The quoted value of `key='…';` in an ICY metadata block.
QByteArray icyValue(const QByteArray& block, const char* key) {
    const QByteArray start = QByteArray(key) + "='";
    const qsizetype at = block.indexOf(start);
    if (at < 0)
        return {};
    const qsizetype from = at + start.size();
    qsizetype end = block.indexOf("';", from);
    if (end < 0)
        end = block.lastIndexOf('\'');
    return end > from ? block.mid(from, end - from) : QByteArray();
}

} // namespace

int FfmpegDecoder::interruptCallback(void* self) {
    const auto* d = static_cast<const FfmpegDecoder*>(self);
    if (d->interrupted_.load() || (d->cancel_ && d->cancel_->load()))
        return 1;
    const std::int64_t now = av_gettime_relative();
    if (d->openDeadlineUs_ > 0 && now > d->openDeadlineUs_)
        return 1;
    return d->lastPacketUs_ > 0 && now - d->lastPacketUs_ > stallGiveUpUs ? 1 : 0;
}

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::openAddress(const QString& address,
                                                          const std::atomic<bool>& cancel,
                                                          QString* why, int depth) {
    if (!isWebAddress(address)) {
        *why = QStringLiteral("only http:// and https:// addresses are played");
        return nullptr;
    }
    const QUrl url(address);
    if (!hostResolves(url.host())) {
        *why = QStringLiteral("unknown host %1").arg(url.host());
        return nullptr;
    }
    std::unique_ptr<FfmpegDecoder> d(new FfmpegDecoder);
    d->path_ = address;
    d->fromAddress_ = true;
    d->cancel_ = &cancel;
    d->openDeadlineUs_ = av_gettime_relative() + openTimeoutUs;
    d->format_ = avformat_alloc_context();
    if (!d->format_) {
        *why = QStringLiteral("out of memory");
        return nullptr;
    }
    d->format_->interrupt_callback = {&FfmpegDecoder::interruptCallback, d.get()};
    d->format_->protocol_whitelist = av_strdup(webProtocols);
    const QByteArray target = url.toEncoded();
    AVDictionary* options = webOptions();
    const int opened = avformat_open_input(&d->format_, target.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        d->format_ = nullptr;
    if (opened >= 0 && d->start(address, why)) {
        // done below
    } else {
        // Not sound: a playlist of addresses (.pls, .m3u), whose first that plays wins.
        const int code = opened < 0 ? opened : AVERROR_INVALIDDATA;
        if (code == AVERROR(EIO) && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
            // FFmpeg's TLS tells a certificate it does not trust only as an I/O error.
            *why = QStringLiteral("TLS failed (a certificate the system does not trust?)");
            return nullptr;
        }
        if (code != AVERROR_INVALIDDATA || depth >= playlistDepth || cancel.load()) {
            *why = addressError(code);
            return nullptr;
        }
        const QStringList entries = playlistAddresses(d->fetchText(target), address);
        if (entries.isEmpty()) {
            *why = addressError(code);
            return nullptr;
        }
        QString entryWhy;
        for (const QString& entry : entries) {
            if (cancel.load())
                break;
            if (auto found = openAddress(entry, cancel, &entryWhy, depth + 1))
                return found;
        }
        *why = QStringLiteral("no entry of the playlist plays (%1)").arg(entryWhy);
        return nullptr;
    }
    d->openDeadlineUs_ = 0;
    d->cancel_ = nullptr;
    // From here on a network error is reconnected too; while opening, a refused or dead
    // address is said at once, not tried again.
    if (d->format_->pb)
        av_opt_set(d->format_->pb, "reconnect_on_network_error", "1", AV_OPT_SEARCH_CHILDREN);
    // A stream of no known size or length is live (a radio's, which may even start with a
    // song's header); a file's length comes from its size.
    d->live_ = d->length_.frames <= 0 || !d->format_->pb || avio_size(d->format_->pb) <= 0;
    if (d->live_) {
        d->length_ = {};
        d->endFrame_ = -1;
    } else {
        // A file's length over the network is what its container says; no scan fetches it
        // again.
        d->length_.exact = true;
    }
    return d;
}

QByteArray FfmpegDecoder::fetchText(const QByteArray& address) {
    AVIOInterruptCB callback{&FfmpegDecoder::interruptCallback, this};
    AVIOContext* io = nullptr;
    AVDictionary* options = webOptions();
    QByteArray text;
    if (avio_open2(&io, address.constData(), AVIO_FLAG_READ, &callback, &options) >= 0) {
        text.resize(playlistBytes);
        const int got = avio_read(io, reinterpret_cast<unsigned char*>(text.data()), playlistBytes);
        text.resize(std::max(got, 0));
        avio_closep(&io);
    }
    av_dict_free(&options);
    return text;
}

QString FfmpegDecoder::streamTitle() const {
    if (!live_ || !format_)
        return {};
    // ICY's StreamTitle, where the server sends it.
    if (format_->pb) {
        std::uint8_t* packet = nullptr;
        if (av_opt_get(format_->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &packet) >= 0 &&
            packet) {
            const QByteArray title = icyValue(QByteArray(reinterpret_cast<const char*>(packet)),
                                              "StreamTitle")
                                         .trimmed();
            av_free(packet);
            if (!title.isEmpty())
                return common::decodeText(title);
        }
    }
    // Ogg's comments, which a chained stream changes with each song.
    const auto tag = [&](const char* key) -> QString {
        for (AVDictionary* m : {format_->streams[stream_]->metadata, format_->metadata})
            if (const AVDictionaryEntry* e = av_dict_get(m, key, nullptr, 0))
                if (e->value && *e->value)
                    return QString::fromUtf8(e->value).trimmed();
        return {};
    };
    const QString title = tag("title");
    const QString artist = tag("artist");
    if (!title.isEmpty() && !artist.isEmpty())
        return artist + QStringLiteral(" - ") + title;
    if (!title.isEmpty())
        return title;
    // The station's own name, from its ICY headers.
    std::uint8_t* headers = nullptr;
    if (format_->pb &&
        av_opt_get(format_->pb, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &headers) >= 0 &&
        headers) {
        QString name;
        for (const QByteArray& line : QByteArray(reinterpret_cast<const char*>(headers)).split('\n'))
            if (line.toLower().startsWith("icy-name:"))
                name = common::decodeText(line.mid(9).trimmed());
        av_free(headers);
        return name;
    }
    return {};
}

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::openFile(const QString& path, QString* why) {
    std::unique_ptr<FfmpegDecoder> d(new FfmpegDecoder);
    d->path_ = path;
    d->fd_ = common::openForReading(path);
    if (d->fd_ < 0) {
        *why = QStringLiteral("cannot read %1: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferBytes));
    d->io_ = buffer ? avio_alloc_context(buffer, ioBufferBytes, 0, &d->fd_, readFd, nullptr, seekFd)
                    : nullptr;
    d->format_ = avformat_alloc_context();
    if (!d->io_ || !d->format_) {
        if (!d->io_)
            av_free(buffer);
        *why = QStringLiteral("out of memory");
        return nullptr;
    }
    d->format_->pb = d->io_;
    d->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // The song's bytes may name other files or addresses (a playlist, a reference movie): none
    // is opened, whatever its protocol.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&d->format_, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input frees the context when it fails.
        d->format_ = nullptr;
        *why = notASong(path);
        return nullptr;
    }
    if (!d->start(path, why))
        return nullptr;
    struct stat st {};
    const qint64 size = ::fstat(d->fd_, &st) == 0 ? qint64(st.st_size) : 0;
    d->audioBytes_ = size;
    if (!d->length_.exact || d->length_.bitRate <= 0) {
        const double seconds = d->rate_ > 0 ? double(d->length_.frames) / double(d->rate_) : 0;
        if (d->length_.bitRate <= 0 && seconds > 0)
            d->length_.bitRate = wholeBitRate(double(size) * 8 / seconds);
    }
    return d;
}

bool FfmpegDecoder::start(const QString& name, QString* why) {
    if (avformat_find_stream_info(format_, nullptr) < 0) {
        *why = notASong(name);
        return false;
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) {
        *why = notASong(name);
        return false;
    }
    AVStream* stream = format_->streams[stream_];
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != stream_)
            format_->streams[i]->discard = AVDISCARD_ALL;
    codec_ = avcodec_alloc_context3(codec);
    if (!codec_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0 ||
        avcodec_open2(codec_, codec, nullptr) < 0 || codec_->sample_rate <= 0 ||
        codec_->ch_layout.nb_channels <= 0) {
        *why = notASong(name);
        return false;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) {
        *why = QStringLiteral("out of memory");
        return false;
    }
    rate_ = codec_->sample_rate;
    channels_ = codec_->ch_layout.nb_channels == 1 ? 1 : 2;

    // The song starts at its first stamp where that is later than 0 (a transport stream's);
    // an earlier one is a codec's priming, which the decoder leaves out.
    origin_ = stream->start_time != AV_NOPTS_VALUE ? std::max<std::int64_t>(0, stream->start_time)
                                                   : 0;
    // The container's own count where it keeps one in samples; an estimate otherwise (from the
    // bit rate, or in stamps coarser than a sample, as ASF's milliseconds).
    const AVRational perFrame{1, int(rate_)};
    const bool fineStamps = av_q2d(stream->time_base) * double(rate_) <= 1.0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        length_.frames = av_rescale_q(stream->duration, stream->time_base, perFrame);
        length_.exact = fineStamps &&
                        format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        length_.frames = av_rescale_q(format_->duration, AV_TIME_BASE_Q, perFrame);
        length_.exact = false;
    }
    if (length_.exact)
        endFrame_ = length_.frames;
    length_.bitRate = wholeBitRate(
        double(std::max<std::int64_t>(stream->codecpar->bit_rate, format_->bit_rate)));
    return true;
}

FfmpegDecoder::~FfmpegDecoder() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

bool FfmpegDecoder::setUpConverter(const AVFrame* frame) {
    if (swr_ && swrFormat_ == frame->format && swrChannels_ == frame->ch_layout.nb_channels)
        return true;
    swr_free(&swr_);
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
        return false;
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels_);
    const int made = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, int(rate_), &in,
                                         AVSampleFormat(frame->format), int(rate_), 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (made < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    swrFormat_ = frame->format;
    swrChannels_ = frame->ch_layout.nb_channels;
    return true;
}

bool FfmpegDecoder::take(AVFrame* frame) {
    // A change of rate within the song is damage here: the output keeps one rate.
    if (frame->sample_rate != rate_ || frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0 ||
        !setUpConverter(frame))
        return false;
    const auto out = std::size_t(channels_);
    pending_.resize(std::size_t(frame->nb_samples) * out);
    pendingAt_ = 0;
    auto* into = reinterpret_cast<std::uint8_t*>(pending_.data());
    const int got = swr_convert(swr_, &into, frame->nb_samples,
                                const_cast<const std::uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got < 0)
        return false;
    pending_.resize(std::size_t(got) * out);

    // Where this frame starts: its time stamp after a seek, else where the last one ended.
    std::int64_t first = decodedTo_;
    if (landAt_ >= 0) {
        const AVStream* stream = format_->streams[stream_];
        const std::int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            // A codec's priming before the start stamps negative and is dropped here too.
            first = av_rescale_q(pts - origin_, stream->time_base, AVRational{1, int(rate_)});
        } else {
            first = landAt_; // no stamp: taken as landing where asked
        }
        const std::int64_t drop = landAt_ - first;
        if (drop >= std::int64_t(got)) {
            pending_.clear();
            decodedTo_ = first + got;
            return true; // still before the place
        }
        if (drop > 0) {
            pendingAt_ = std::size_t(drop) * out;
            first = landAt_;
        }
        landAt_ = -1;
        first = std::max(first, std::int64_t(0));
    }
    const std::int64_t frames = std::int64_t(pending_.size() - pendingAt_) / std::int64_t(out);
    decodedTo_ = first + frames;
    // The container's count ends the song where the codec pads its last block.
    if (endFrame_ >= 0 && decodedTo_ > endFrame_) {
        const std::int64_t over = std::min(frames, decodedTo_ - endFrame_);
        pending_.resize(pending_.size() - std::size_t(over) * out);
        decodedTo_ = endFrame_;
        atEnd_ = true;
    }
    return true;
}

bool FfmpegDecoder::decodeMore() {
    for (;;) {
        const int received = avcodec_receive_frame(codec_, frame_);
        if (received == 0) {
            const bool ok = take(frame_);
            av_frame_unref(frame_);
            if (!ok)
                return false;
            if (pendingAt_ < pending_.size() || atEnd_)
                return true;
            continue;
        }
        if (received != AVERROR(EAGAIN))
            return false; // the end, or damage that ends it
        if (draining_)
            return false;
        const int read = av_read_frame(format_, packet_);
        if (read < 0 && fromAddress_ && (read != AVERROR_EOF || live_)) {
            if (!interrupted_.load())
                streamError_ = live_ ? QStringLiteral("the stream was lost (%1)").arg(addressError(read))
                                     : addressError(read);
            return false;
        }
        if (read >= 0 && fromAddress_)
            lastPacketUs_ = av_gettime_relative();
        if (read < 0) {
            // The end of the file: what the decoder still holds comes out.
            draining_ = true;
            if (avcodec_send_packet(codec_, nullptr) < 0)
                return false;
            continue;
        }
        if (packet_->stream_index == stream_) {
            const int sent = avcodec_send_packet(codec_, packet_);
            // A damaged packet is skipped; the song goes on with the next.
            (void)sent;
        }
        av_packet_unref(packet_);
    }
}

std::size_t FfmpegDecoder::read(std::int16_t* into, std::size_t frames) {
    const auto out = std::size_t(channels_);
    while (pendingAt_ >= pending_.size()) {
        if (atEnd_ || !decodeMore()) {
            atEnd_ = true;
            if (pendingAt_ >= pending_.size())
                return 0;
        }
    }
    const std::size_t samples = std::min(frames * out, pending_.size() - pendingAt_);
    std::copy_n(pending_.begin() + std::ptrdiff_t(pendingAt_), samples, into);
    pendingAt_ += samples;
    return samples / out;
}

std::int64_t FfmpegDecoder::seek(std::int64_t frame) {
    if (live_)
        return -1;
    frame = std::max<std::int64_t>(0, frame);
    pending_.clear();
    pendingAt_ = 0;
    if (endFrame_ >= 0 && frame >= endFrame_) {
        atEnd_ = true;
        decodedTo_ = endFrame_;
        return endFrame_;
    }
    const AVStream* stream = format_->streams[stream_];
    const auto preroll = std::int64_t(double(rate_) * seekPrerollSeconds);
    // Before the start too, where a codec's priming is stamped: the first block needs it.
    const std::int64_t ts =
        av_rescale_q(frame - preroll, AVRational{1, int(rate_)}, stream->time_base) + origin_;
    if (av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        (ts >= origin_ || av_seek_frame(format_, stream_, origin_, AVSEEK_FLAG_BACKWARD) < 0))
        return -1;
    avcodec_flush_buffers(codec_);
    draining_ = false;
    atEnd_ = false;
    landAt_ = frame;
    decodedTo_ = frame;
    return frame;
}

LengthScan FfmpegDecoder::lengthScan() const {
    if (length_.exact || fromAddress_)
        return {};
    // No count in the container (AAC in ADTS, for one): count what decodes.
    return countingScan(audioBytes_, [path = path_]() -> std::unique_ptr<Decoder> {
        QString ignored;
        return FfmpegDecoder::openFile(path, &ignored);
    });
}

} // namespace player
