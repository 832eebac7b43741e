// The true-peak meter against libebur128's own, and against the peaks that sines are known to
// have between their samples.

#include "player/truepeak.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Sound = std::vector<std::int16_t>;

constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

double dbOf(double linear) {
    return 20 * std::log10(linear);
}

std::int16_t pcm(double sample) {
    return std::int16_t(std::clamp(std::lround(sample * 32768), -32768L, 32767L));
}

// `seconds` of sound of `channels` channels, sample by sample from `at(channel, time in s)`,
// faded in and out over 20 ms where `fade` (so that no start or end from silence rings).
Sound made(long rate, int channels, double seconds, bool fade,
           const std::function<double(int, double)>& at) {
    const std::size_t frames = std::size_t(double(rate) * seconds);
    const double fadeFrames = 0.02 * double(rate);
    Sound s(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        double gain = 1;
        if (fade) {
            const double edge = std::min(double(i), double(frames - 1 - i)) / fadeFrames;
            if (edge < 1)
                gain = 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
        }
        for (int c = 0; c < channels; ++c)
            s[i * std::size_t(channels) + std::size_t(c)] =
                pcm(gain * at(c, double(i) / double(rate)));
    }
    return s;
}

// A sine of `hz` at `peak` of full scale, starting at `degrees`; a second channel a little
// quieter, a quarter turn on.
Sound sine(long rate, int channels, double hz, double degrees, double peak) {
    return made(rate, channels, 1, true, [=](int c, double t) {
        const double phase = (degrees + 90 * c) * std::numbers::pi / 180;
        return peak * (c == 0 ? 1 : 0.8) * std::sin(2 * std::numbers::pi * hz * t + phase);
    });
}

// A square wave at full scale: every sample at its most.
Sound square(long rate, int channels, double hz) {
    return made(rate, channels, 1, false,
                [=](int, double t) { return std::fmod(t * hz, 1.0) < 0.5 ? 1.0 : -1.0; });
}

// Pink noise (the sum of white noises each held twice as long as the one before) whose
// samples stay within `peak`, two seconds of it, each channel its own.
Sound pinkNoise(long rate, int channels, double peak) {
    constexpr int kRows = 12;
    const std::size_t frames = std::size_t(2 * rate);
    Sound s(frames * std::size_t(channels));
    std::uniform_real_distribution<double> white(-1, 1);
    for (int c = 0; c < channels; ++c) {
        std::mt19937 random(std::uint32_t(35 + c));
        std::array<double, kRows> rows{};
        for (std::size_t i = 0; i < frames; ++i) {
            double sum = white(random);
            // Row j changes every 2^j samples.
            for (std::size_t j = 0; j < rows.size(); ++j) {
                if (i % (std::size_t(1) << j) == 0)
                    rows[j] = white(random);
                sum += rows[j];
            }
            s[i * std::size_t(channels) + std::size_t(c)] = pcm(peak * sum / (kRows + 1));
        }
    }
    return s;
}

double samplePeak(const Sound& s) {
    int highest = 0;
    for (const std::int16_t v : s)
        highest = std::max(highest, std::abs(int(v)));
    return highest / 32768.0;
}

// libebur128's true peak of the sound: the highest of its channels'.
double libraryTruePeak(const Sound& s, int channels, long rate) {
    ebur128_state* state = ebur128_init(unsigned(channels), unsigned(rate), EBUR128_MODE_TRUE_PEAK);
    EXPECT_NE(state, nullptr);
    if (!state)
        return 0;
    EXPECT_EQ(ebur128_add_frames_short(state, s.data(), s.size() / std::size_t(channels)),
              EBUR128_SUCCESS);
    double peak = 0;
    for (int c = 0; c < channels; ++c) {
        double channelPeak = 0;
        EXPECT_EQ(ebur128_true_peak(state, unsigned(c), &channelPeak), EBUR128_SUCCESS);
        peak = std::max(peak, channelPeak);
    }
    ebur128_destroy(&state);
    return peak;
}

// Ours, fed in pieces of `piece` frames.
double ourTruePeak(const Sound& s, int channels, long rate, std::size_t piece) {
    player::TruePeakMeter meter(channels, rate);
    const std::size_t frames = s.size() / std::size_t(channels);
    for (std::size_t at = 0; at < frames; at += piece)
        meter.add(s.data() + at * std::size_t(channels), std::min(piece, frames - at));
    return meter.peak();
}

TEST(TruePeak, AgreesWithLibebur128) {
    const struct {
        const char* what;
        Sound sound;
        int channels;
        long rate;
        // The true peak in dBTP where it is known from the signal itself.
        double knownDb;
        double within;
    } cases[] = {
        {"1 kHz sine", sine(44100, 2, 997, 0, 0.5), 2, 44100, dbOf(0.5), 0.1},
        // Its samples fall 45 degrees either side of its crests: 3 dB below its peak.
        {"a quarter of the rate, 45 degrees on", sine(44100, 2, 11025, 45, 0.5), 2, 44100,
         dbOf(0.5), 0.1},
        {"the same at 48 kHz, mono", sine(48000, 1, 12000, 45, 0.9), 1, 48000, dbOf(0.9), 0.1},
        {"5 kHz, mono", sine(44100, 1, 5000, 30, 0.7), 1, 44100, dbOf(0.7), 0.1},
        {"15 kHz at 48 kHz", sine(48000, 2, 15000, 10, 0.5), 2, 48000, unknown, 0.1},
        {"a low sine near full scale", sine(48000, 2, 100, 0, 0.99), 2, 48000, dbOf(0.99), 0.1},
        {"1 kHz at 96 kHz", sine(96000, 2, 1000, 45, 0.5), 2, 96000, dbOf(0.5), 0.1},
        {"a quarter of 96 kHz, 45 degrees on", sine(96000, 2, 24000, 45, 0.5), 2, 96000, dbOf(0.5),
         0.1},
        {"no oversampling at 192 kHz", sine(192000, 1, 1000, 0, 0.5), 1, 192000, dbOf(0.5), 0.1},
        // Its edges ring above full scale; each meter's filter rings its own way.
        {"a square at full scale", square(44100, 2, 1000), 2, 44100, unknown, 0.2},
        {"a square at 48 kHz, mono", square(48000, 1, 440), 1, 48000, unknown, 0.2},
        {"pink noise", pinkNoise(44100, 2, 0.5), 2, 44100, unknown, 0.1},
        // Rich in highs near the Nyquist frequency, where the two filters differ most.
        {"pink noise at 96 kHz, mono", pinkNoise(96000, 1, 0.8), 1, 96000, unknown, 0.15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double ours = ourTruePeak(c.sound, c.channels, c.rate, 4410);
        const double library = libraryTruePeak(c.sound, c.channels, c.rate);
        EXPECT_NEAR(dbOf(ours), dbOf(library), c.within);
        if (!std::isnan(c.knownDb)) {
            EXPECT_NEAR(dbOf(ours), c.knownDb, c.within);
        }
        EXPECT_GE(ours, samplePeak(c.sound));
    }
}

TEST(TruePeak, SeesThePeakBetweenTheSamples) {
    // A sine at a quarter of the rate whose samples all lie 45 degrees from its crests.
    const Sound s = sine(48000, 1, 12000, 45, 0.5);
    EXPECT_NEAR(dbOf(samplePeak(s)), dbOf(0.5) - 3.01, 0.01);
    EXPECT_NEAR(dbOf(ourTruePeak(s, 1, 48000, 48000)), dbOf(0.5), 0.05);
}

TEST(TruePeak, TheSameInPiecesOfAnySize) {
    const Sound s = pinkNoise(44100, 2, 0.7);
    const double whole = ourTruePeak(s, 2, 44100, s.size());
    for (const std::size_t piece : {1u, 5u, 11u, 12u, 2047u, 2048u, 2049u, 44100u}) {
        SCOPED_TRACE(piece);
        EXPECT_NEAR(ourTruePeak(s, 2, 44100, piece), whole, whole * 1e-6);
    }
}

TEST(TruePeak, EachChannelHasItsOwn) {
    // Left at half scale, right at a quarter: neither leaks into the other.
    const Sound s = made(44100, 2, 0.5, true, [](int c, double t) {
        return (c == 0 ? 0.5 : 0.25) *
               std::sin(2 * std::numbers::pi * 11025 * t + 0.25 * std::numbers::pi);
    });
    player::TruePeakMeter meter(2, 44100);
    meter.add(s.data(), s.size() / 2);
    EXPECT_NEAR(dbOf(meter.peak(0)), dbOf(0.5), 0.05);
    EXPECT_NEAR(dbOf(meter.peak(1)), dbOf(0.25), 0.05);
    EXPECT_DOUBLE_EQ(meter.peak(), meter.peak(0));
    // Silence reads as nothing.
    player::TruePeakMeter quiet(1, 44100);
    const Sound silence(1000, 0);
    quiet.add(silence.data(), silence.size());
    EXPECT_EQ(quiet.peak(), 0);
}

} // namespace
