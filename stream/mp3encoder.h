#pragma once

#include "stream/encodinglibraries.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream {

// MP3 at a constant bit rate from 44.1 kHz stereo sound, with LAME, which it holds loaded
// while it lives.
class Mp3Encoder {
  public:
    static constexpr int kMinKbps = 64;
    static constexpr int kMaxKbps = 320;
    static constexpr int kDefaultKbps = 128;
    // Samples per channel in one MPEG-1 Layer III frame.
    static constexpr std::size_t kFrameSamples = 1152;

    explicit Mp3Encoder(int kbps, LameLibrary& lame = LameLibrary::shared());
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // Empty when the encoder is ready; otherwise why not.
    QString error() const { return error_; }
    int kbps() const { return kbps_; }
    // Appends the MP3 bytes of `frames` interleaved stereo frames to `out` (LAME may hold some
    // back for the next call).
    void encode(const std::int16_t* samples, std::size_t frames, std::vector<unsigned char>& out);
    // Appends what LAME still holds.
    void flush(std::vector<unsigned char>& out);

  private:
    LameLibrary::Lease calls_;
    lame_global_struct* lame_ = nullptr;
    int kbps_;
    QString error_;
};

} // namespace stream
