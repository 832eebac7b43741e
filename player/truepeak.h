#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace player {

// The true peak of a sound (ITU-R BS.1770): the highest magnitude of the sound between its
// samples as well as at them, found by oversampling with a polyphase interpolator (4x below
// 88.2 kHz, 2x below 176.4 kHz, none from there up, where the samples lie close enough).
// One sound at a time, fed in pieces of any size; used by one thread at a time.
class TruePeakMeter {
  public:
    // `channels` from 1 up, `rate` in frames per second.
    TruePeakMeter(int channels, long rate);

    // Takes `frames` interleaved frames of 16-bit sound, following what came before.
    void add(const std::int16_t* samples, std::size_t frames);

    // The true peak of the channel so far, linear (1 is full scale); never below its highest
    // sample. The points between the last 6 samples are looked at once the sound after them
    // comes.
    double peak(int channel) const;
    // The highest of every channel's.
    double peak() const;

    // How many points each sample interval is looked at (1, 2 or 4) at this rate.
    static int factorFor(long rate);

  private:
    void measureBlock(std::size_t frames);

    int channels_;
    int factor_;
    // Per phase between two samples (phase 0, the samples themselves, needs none).
    std::vector<std::vector<float>> phases_;
    // Per channel: the last samples of the previous block, then the block being measured.
    std::vector<std::vector<float>> lines_;
    std::vector<float> peaks_;
};

} // namespace player
