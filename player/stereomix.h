#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace player {

// Mixes a song of three to eight channels down to stereo: each front side to its side, the
// centre and the back or surround channels to both at -3 dB (a back or surround channel of
// one side to that side in full), the low-frequency channel left out; each side is scaled so
// that full scale on every channel stays within full scale.
class StereoMix {
  public:
    // The orders in which the formats lay out their channels.
    enum class Order { Flac, Vorbis };

    StereoMix(int channels, Order order);
    int channels() const { return int(left_.size()); }
    // One frame of `channels()` samples at full scale ±1 into one stereo frame.
    void mix(const float* frame, float* stereo) const;

  private:
    std::vector<float> left_;
    std::vector<float> right_;
};

// Rounds and clips a sample at full scale ±1 to 16 bits. Inline: it runs for every sample.
inline std::int16_t toPcm16(float sample) {
    return static_cast<std::int16_t>(std::clamp(std::lrintf(sample * 32768.0f), -32768L, 32767L));
}

} // namespace player
