#pragma once

#include "player/decoder.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace player {

// Any audio that FFmpeg's libavformat and libavcodec read (AAC and ALAC in MP4, WAV, AIFF, WMA,
// WavPack, Monkey's Audio, Musepack …): the file's first audio stream at its own rate, as 16-bit
// PCM, more than two channels mixed down to stereo. The file is read through a descriptor of
// its own, never by name, and FFmpeg may open nothing else. Lengths and seeks are exact where
// the container counts its samples; otherwise the length is FFmpeg's estimate and a scan finds
// the exact one.
class FfmpegDecoder : public Decoder {
  public:
    // Null with *why set when FFmpeg finds no audio it can decode.
    static std::unique_ptr<FfmpegDecoder> openFile(const QString& path, QString* why);
    // As player::openAddress. Only http and https are fetched, TLS certificates are checked
    // against the system's store, redirects are FFmpeg's (at most 8), connecting and each read
    // wait 5 s at most and opening 10 s in all; a stream that stalls or drops is reconnected with
    // waits of 1, 2 and 4 s before it is given up.
    static std::unique_ptr<FfmpegDecoder> openAddress(const QString& address,
                                                      const std::atomic<bool>& cancel,
                                                      QString* why, int depth = 0);
    ~FfmpegDecoder() override;
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    long rate() const override { return rate_; }
    int channels() const override { return channels_; }
    std::size_t read(std::int16_t* into, std::size_t frames) override;
    std::int64_t seek(std::int64_t frame) override;
    SongLength length() const override { return length_; }
    LengthScan lengthScan() const override;
    bool live() const override { return live_; }
    QString streamTitle() const override;
    QString streamError() const override { return streamError_; }
    void interrupt() override { interrupted_ = true; }

  private:
    FfmpegDecoder() = default;
    static int interruptCallback(void* self);
    // The first bytes at the address, as text (a playlist's), within the opening's limits.
    QByteArray fetchText(const QByteArray& address);
    // Opens the best audio stream and its decoder once format_ holds the input.
    bool start(const QString& name, QString* why);
    // Decodes the next frame of sound into pending_; false at the end or at damage that ends it.
    bool decodeMore();
    // Converts the frame just decoded into pending_, less what a seek lands after.
    bool take(AVFrame* frame);
    bool setUpConverter(const AVFrame* frame);

    QString path_;
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    std::int64_t origin_ = 0; // the stamp of the song's start, in the stream's time base
    long rate_ = 0;
    int channels_ = 0;
    // What the converter was set up for.
    int swrFormat_ = -1;
    int swrChannels_ = 0;
    SongLength length_;
    std::int64_t audioBytes_ = 0;
    std::vector<std::int16_t> pending_; // decoded, not yet read
    std::size_t pendingAt_ = 0;
    std::int64_t landAt_ = -1; // after a seek: the frame that reading goes on from
    std::int64_t endFrame_ = -1; // where the container's count ends the song, when it counts
    std::int64_t decodedTo_ = 0; // frames handed out or pending since the start or the last seek
    bool draining_ = false;
    bool atEnd_ = false;
    // Of an address.
    bool fromAddress_ = false;
    bool live_ = false;
    QString streamError_;
    std::atomic<bool> interrupted_{false};
    const std::atomic<bool>* cancel_ = nullptr;   // while opening
    std::int64_t openDeadlineUs_ = 0;            // while opening, av_gettime_relative()'s
    std::atomic<std::int64_t> lastPacketUs_{0};  // when a packet last came, likewise
};

} // namespace player
