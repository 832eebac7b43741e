#pragma once

#include "player/decoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace player {

// What a song file declares of its length is only a claim: these check it against the file's
// size before anything is worked out from it.

// Below this average no encoder goes (a FLAC of silence takes about 100 bits a second).
inline constexpr double kLeastBitRate = 64;

// A whole number of bits per second, within 0..INT_MAX whatever the double holds.
inline int wholeBitRate(double bitsPerSecond) {
    if (!(bitsPerSecond > 0)) // NaN too
        return 0;
    return bitsPerSecond >= double(INT_MAX) ? INT_MAX : int(std::lround(bitsPerSecond));
}

// The average bit rate of `bytes` bytes that hold `frames` frames at `rate`; 0 for none.
inline int averageBitRate(std::int64_t bytes, std::int64_t frames, long rate) {
    if (frames <= 0 || rate <= 0 || bytes <= 0)
        return 0;
    return wholeBitRate(double(bytes) * 8.0 * double(rate) / double(frames));
}

// Whether `bytes` bytes can hold `frames` frames at `rate` of `channels` channels: an average
// bit rate between the least any encoder makes and twice what uncompressed 32-bit samples
// take (headers and a picture weigh on a short song).
inline bool plausibleLength(std::int64_t frames, long rate, int channels, std::int64_t bytes) {
    if (frames <= 0 || rate <= 0 || bytes <= 0)
        return false;
    const double seconds = double(frames) / double(rate);
    const double bitsPerSecond = double(bytes) * 8.0 / seconds;
    return bitsPerSecond >= kLeastBitRate &&
           bitsPerSecond <= 2.0 * 32.0 * double(rate) * double(std::max(channels, 1));
}

// A scan that counts what decodes: the decoder that `open` makes on a handle of its own, read
// to its end. Exact when it gets there, empty when cancelled or when nothing opens.
inline LengthScan countingScan(std::int64_t bytes, std::function<std::unique_ptr<Decoder>()> open) {
    return {bytes, [bytes, open = std::move(open)](const std::atomic<bool>& cancel) {
                const std::unique_ptr<Decoder> d = open();
                if (!d)
                    return SongLength{};
                std::vector<std::int16_t> block(4096 * 2);
                std::int64_t frames = 0;
                while (!cancel.load())
                    if (const std::size_t got = d->read(block.data(), 4096))
                        frames += std::int64_t(got);
                    else
                        return SongLength{frames, averageBitRate(bytes, frames, d->rate()), true};
                return SongLength{};
            }};
}

} // namespace player
