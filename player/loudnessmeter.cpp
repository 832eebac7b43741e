/*
 * Measures a song's loudness, true peak and length in a single pass through the decoder. Chunks of
 * up to one second go to libebur128 and to the TruePeakMeter alike, and both are asked for their
 * results after the last one. The decoder is not rewound, and an empty result stands for a cancel,
 * a failure and silence alike.
 */
#include "player/loudnessmeter.h"

#include "player/truepeak.h"

#include <ebur128.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace player {

MeasuredLevel measureLoudness(Decoder& decoder, const std::atomic<bool>& cancel) {
    const int channels = decoder.channels();
    const long rate = decoder.rate();
    if (channels < 1 || rate <= 0)
        return {};
    // The deleter frees the state on every return path; ebur128_destroy wants the pointer's
    // address, hence the lambda.
    const std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(unsigned(channels), unsigned(rate), EBUR128_MODE_I),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    if (!state)
        return {};
    // The true peak by our own meter: libebur128's would cost three to four times its loudness.
    TruePeakMeter truePeak(channels, rate);
    // A second of sound at a time: few calls, and a cancel is seen within a second's decoding.
    const std::size_t chunk = std::size_t(rate);
    std::vector<std::int16_t> samples(chunk * std::size_t(channels));
    std::int64_t frames = 0;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return {};
        std::size_t got = 0;
        // A read may give fewer frames than asked, so only a read of zero counts as the end.
        while (got < chunk) {
            const std::size_t read =
                decoder.read(samples.data() + got * std::size_t(channels), chunk - got);
            if (read == 0)
                break;
            got += read;
        }
        if (got == 0)
            break;
        if (ebur128_add_frames_short(state.get(), samples.data(), got) != EBUR128_SUCCESS)
            return {};
        truePeak.add(samples.data(), got);
        frames += std::int64_t(got);
        if (got < chunk)
            break;
    }
    double lufs = 0;
    if (frames == 0 || ebur128_loudness_global(state.get(), &lufs) != EBUR128_SUCCESS ||
        !std::isfinite(lufs))
        return {};
    const double peak = truePeak.peak();
    MeasuredLevel measured;
    measured.level.lufs = lufs;
    // A peak of zero has no finite logarithm, so peakDb then stays NaN.
    if (peak > 0)
        measured.level.peakDb = 20 * std::log10(peak);
    measured.seconds = double(frames) / double(rate);
    return measured;
}

} // namespace player
