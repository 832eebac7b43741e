#include "stream/mp3encoder.h"
#include "stream/pcmconverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using stream::PcmConverter;

// A sine of `hz` at `rate`, the same on every channel.
std::vector<std::int16_t> sine(double hz, long rate, int channels, std::size_t frames) {
    std::vector<std::int16_t> samples(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = std::int16_t(
            std::lround(12000 * std::sin(2 * std::numbers::pi * hz * double(i) / double(rate))));
        for (int c = 0; c < channels; ++c)
            samples[i * std::size_t(channels) + std::size_t(c)] = v;
    }
    return samples;
}

// The frequency of the left channel of stereo sound at 44.1 kHz, by its rising zero crossings
// (the edges, where the resampler settles, left out).
double frequency(const std::vector<std::int16_t>& stereo) {
    const std::size_t frames = stereo.size() / 2;
    const std::size_t from = frames / 10, to = frames - frames / 10;
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
            if (!crossings)
                first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : double(crossings - 1) * 44100.0 / double(last - first);
}

struct Case {
    long rate;
    int channels;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " channels";
}

class ConversionTest : public ::testing::TestWithParam<Case> {};

// A song of any rate and channels comes out at 44.1 kHz stereo, at its pitch, with exactly
// the frames its length gives (none lost or added at its end), both channels alike for mono,
// handed in pieces of uneven size as the player hands it.
TEST_P(ConversionTest, KeepsLengthPitchAndChannels) {
    const Case c = GetParam();
    const std::size_t frames = std::size_t(c.rate) * 3 + 17;
    const std::vector<std::int16_t> song = sine(440, c.rate, c.channels, frames);
    PcmConverter converter;
    std::vector<std::int16_t> out;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < frames; piece = piece * 3 % 2000 + 100) {
        const std::size_t n = std::min(piece, frames - at);
        converter.convert(song.data() + at * std::size_t(c.channels), n, c.rate, c.channels, out);
        at += n;
    }
    converter.flush(out);

    ASSERT_EQ(out.size() % 2, 0u);
    const double expected = double(frames) * 44100.0 / double(c.rate);
    EXPECT_NEAR(double(out.size() / 2), expected, 1.0);
    EXPECT_NEAR(frequency(out), 440.0, 1.0);
    for (std::size_t i = 0; i < out.size(); i += 2)
        ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, ConversionTest,
                         ::testing::Values(Case{44100, 2}, Case{44100, 1}, Case{22050, 1},
                                           Case{48000, 2}, Case{8000, 1}, Case{96000, 2},
                                           Case{48000, 6}));

// Sound already in the stream's format passes unchanged.
TEST(Conversion, PassesTheStreamFormatThrough) {
    std::vector<std::int16_t> song(2000);
    for (std::size_t i = 0; i < song.size(); ++i)
        song[i] = std::int16_t(i * 37);
    PcmConverter converter;
    std::vector<std::int16_t> out;
    converter.convert(song.data(), 1000, 44100, 2, out);
    converter.flush(out);
    EXPECT_EQ(out, song);
}

// Songs of different formats one after the other: each keeps its length, the first one's
// end is not cut by the second's start.
TEST(Conversion, ASongOfAnotherFormatFollowsWhole) {
    PcmConverter converter;
    std::vector<std::int16_t> out;
    const auto a = sine(440, 22050, 1, 22050);
    const auto b = sine(660, 48000, 2, 48000);
    converter.convert(a.data(), 22050, 22050, 1, out);
    const std::size_t afterA = out.size();
    converter.convert(b.data(), 48000, 48000, 2, out);
    EXPECT_NEAR(double(out.size() - afterA) / 2, 44100, 1100) << "the first song's end came";
    converter.flush(out);
    EXPECT_NEAR(double(out.size() / 2), 2 * 44100.0, 2.0);
}

// The encoder makes a constant bit rate: a minute of sound is a minute of bytes at that rate.
TEST(Encoder, KeepsItsBitRate) {
    for (const int kbps : {64, 128, 320}) {
        stream::Mp3Encoder encoder(kbps);
        ASSERT_TRUE(encoder.error().isEmpty()) << encoder.error().toStdString();
        const auto second = sine(440, 44100, 2, 44100);
        std::vector<unsigned char> mp3;
        for (int i = 0; i < 60; ++i)
            encoder.encode(second.data(), 44100, mp3);
        encoder.flush(mp3);
        EXPECT_NEAR(double(mp3.size()), kbps * 1000.0 / 8 * 60, kbps * 1000.0 / 8 * 0.2) << kbps;
        // MPEG-1 Layer III frame sync at the start.
        ASSERT_GE(mp3.size(), 2u);
        EXPECT_EQ(mp3[0], 0xFF);
        EXPECT_EQ(mp3[1] & 0xE0, 0xE0);
    }
}

// Out-of-range bit rates are held to what the stream allows.
TEST(Encoder, HoldsTheBitRateToItsRange) {
    EXPECT_EQ(stream::Mp3Encoder(8).kbps(), 64);
    EXPECT_EQ(stream::Mp3Encoder(1000).kbps(), 320);
}

} // namespace
