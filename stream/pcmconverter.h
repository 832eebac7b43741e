#pragma once

#include "stream/encodinglibraries.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream {

// Turns decoded sound of any rate and up to two channels into the stream's one format:
// 44.1 kHz stereo, interleaved signed 16-bit. Other rates go through libsoxr; mono is doubled
// onto both channels; channels beyond two are left out. Sound at 44.1 kHz passes unchanged.
// libsoxr is loaded by the first sound of another rate (or by load()) and held while the
// converter lives; without it such sound is left out.
class PcmConverter {
  public:
    static constexpr long kRate = 44100;
    static constexpr int kChannels = 2;

    explicit PcmConverter(SoxrLibrary& soxr = SoxrLibrary::shared()) : soxr_(soxr) {}
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Loads the resampler now rather than at the first sound that needs it; false with *why
    // set (why may be null) when it cannot be loaded.
    bool load(QString* why);
    // Appends to `out` the stream-format frames of these `frames` × `channels` samples. A
    // change of rate or channels first flushes what the resampler holds of the sound before.
    void convert(const std::int16_t* samples, std::size_t frames, long rate, int channels,
                 std::vector<std::int16_t>& out);
    // Appends what the resampler still holds, so that a song loses none of its end.
    void flush(std::vector<std::int16_t>& out);

  private:
    // Resamples `frames` frames of `channels` channels (null: the end) and appends them
    // widened to stereo.
    void resample(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out);

    SoxrLibrary& soxr_;
    SoxrLibrary::Lease calls_;
    soxr_t resampler_ = nullptr;
    long rate_ = 0;
    int channels_ = 0;
    std::vector<std::int16_t> narrowed_; // input cut to two channels
    std::vector<std::int16_t> resampled_;
};

} // namespace stream
