#pragma once

#include "player/decoder.h"

#include <cstdint>
#include <vector>

struct OggOpusFile;

namespace player {

// Opus with libopusfile: 48 kHz stereo (libopusfile mixes mono up and more channels down),
// exact length and seeks from the stream's granule positions.
class OpusDecoder : public Decoder {
  public:
    // Null with *why set when the file holds no Opus stream.
    static std::unique_ptr<OpusDecoder> open(const QString& path, QString* why);
    ~OpusDecoder() override;

    long rate() const override { return kRate; }
    int channels() const override { return 2; }
    std::size_t read(std::int16_t* into, std::size_t frames) override;
    std::int64_t seek(std::int64_t frame) override;
    SongLength length() const override { return length_; }
    LengthScan lengthScan() const override;

  private:
    static constexpr long kRate = 48000;
    OpusDecoder() = default;
    OggOpusFile* file_ = nullptr;
    SongLength length_;
    QString path_;
    std::int64_t fileBytes_ = 0;
    bool atEnd_ = false;
    std::vector<float> floats_; // one read's samples before rounding
};

} // namespace player
