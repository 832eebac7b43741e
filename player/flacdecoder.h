#pragma once

#include "player/decoder.h"
#include "player/stereomix.h"

#include <optional>
#include <vector>

#include <FLAC/stream_decoder.h>

namespace player {

// FLAC with libFLAC: any sample size reduced (or raised) to 16 bits, more than two channels
// mixed down to stereo; the length is the sample count of the stream's header.
class FlacDecoder : public Decoder {
  public:
    // Null with *why set when the stream's header cannot be read.
    static std::unique_ptr<FlacDecoder> open(const QString& path, QString* why);
    ~FlacDecoder() override;

    long rate() const override { return rate_; }
    int channels() const override { return mix_ ? 2 : sourceChannels_; }
    std::size_t read(std::int16_t* into, std::size_t frames) override;
    std::int64_t seek(std::int64_t frame) override;
    SongLength length() const override { return length_; }
    LengthScan lengthScan() const override;

  private:
    FlacDecoder() = default;
    friend struct FlacCallbacks;
    // Takes a decoded block of `blockFrames` frames into pending_; false when its shape is not
    // the stream's.
    bool take(std::size_t blockFrames, int channels, int bits, long rate,
              const std::int32_t* const buffer[]);

    QString path_;
    FLAC__StreamDecoder* decoder_ = nullptr;
    long rate_ = 0;
    int sourceChannels_ = 0;
    int bits_ = 0;
    std::int64_t totalFrames_ = 0; // 0 when the header does not say
    SongLength length_;
    std::int64_t audioBytes_ = 0;
    std::optional<StereoMix> mix_;
    std::vector<std::int16_t> pending_; // decoded, not yet read
    std::size_t pendingAt_ = 0;
    bool atEnd_ = false;
};

} // namespace player
