// Every format through the player and through its decoder: lengths, sound, seeks, damage.

#include "player/decoder.h"
#include "player/nulloutput.h"
#include "player/songplayer.h"
#include "player/wavfileoutput.h"

#include "formatsongs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using player::PlayState;
using player::SongPlayer;
using testsupport::FormatSongs;

namespace {

bool waitStopped(const SongPlayer& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.state() == PlayState::Playing) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The whole song through its decoder, interleaved.
std::vector<std::int16_t> decodeAll(player::Decoder& d) {
    // The block has room for 4096 frames of all channels, but a read may fill less of it, so just
    // the frames it reports are appended. A read of 0 frames is the end of the song.
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> block(4096 * std::size_t(d.channels()));
    while (const std::size_t frames = d.read(block.data(), 4096))
        all.insert(all.end(), block.begin(),
                   block.begin() + std::ptrdiff_t(frames * std::size_t(d.channels())));
    return all;
}

// Up to `frames` frames, as many reads as it takes.
std::vector<std::int16_t> readFrames(player::Decoder& d, std::size_t frames) {
    // The buffer is sized for the full request first and cut down at the end to what arrived, so a
    // short result tells the caller that the song ran out. Since `have` counts frames, it is
    // multiplied by the channels to find the next free sample.
    std::vector<std::int16_t> got(frames * std::size_t(d.channels()));
    std::size_t have = 0;
    while (have < frames) {
        const std::size_t n = d.read(got.data() + have * std::size_t(d.channels()), frames - have);
        if (n == 0)
            break;
        have += n;
    }
    got.resize(have * std::size_t(d.channels()));
    return got;
}

// Steps through the interleaved samples of one channel: for channel 1 of 2 these are 1, 3, 5 and
// so on. An empty or silent channel gives 0. The result is an int because the magnitude of -32768
// does not fit in 16 bits.
int peak(const std::vector<std::int16_t>& s, int channel, int channels) {
    int most = 0;
    for (std::size_t i = std::size_t(channel); i < s.size(); i += std::size_t(channels))
        most = std::max(most, std::abs(int(s[i])));
    return most;
}

// The tone's pitch on one side, from its upward zero crossings.
double pitch(const std::vector<std::int16_t>& s, int channel, int channels, long rate) {
    int rises = 0;
    for (std::size_t i = std::size_t(channel + channels); i < s.size(); i += std::size_t(channels))
        if (s[i - std::size_t(channels)] < 0 && s[i] >= 0)
            ++rises;
    const double seconds = double(s.size() / std::size_t(channels)) / double(rate);
    return seconds > 0 ? rises / seconds : 0;
}

class FormatsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first call to get() runs all the encoders, so the first test bears that time. A skip
        // here keeps the test body from running, which may therefore rely on the songs being
        // there.
        if (!FormatSongs::get().ok())
            GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    }
    static QString song(const QString& name) { return FormatSongs::get().path(name); }
    QTemporaryDir dir_;
};

const struct Played {
    const char* file;
    long rate;
    std::int64_t frames;
    int leftPeak, rightPeak; // the loudest sample of each side, roughly
} played[] = {
    // MP3 keeps its gapless length to within a frame; the others give exact sample counts.
    {"tone.mp3", 44100, 132300, 16384, 16384},
    {"tone.flac", 44100, 132300, 16384, 16384},
    {"tone.ogg", 44100, 132300, 16384, 16384},
    {"tone.opus", 48000, 144000, 16384, 16384},
    {"mono.opus", 48000, 144000, 16384, 16384},
    // Front left of six channels: left only, at its share of the mix.
    {"wide24.flac", 48000, 144000, 6050, 0},
    {"wide.ogg", 48000, 144000, 6050, 0},
    // Through FFmpeg. ASF counts in milliseconds and pads the last block: the length is near.
    {"tone.m4a", 44100, 132300, 16384, 16384},
    {"alac.m4a", 44100, 132300, 16384, 16384},
    {"tone.aiff", 44100, 132300, 16384, 16384},
    {"tone.wma", 44100, 132300, 16384, 16384},
    {"tagged.wav", 44100, 132300, 16384, 16384},
    {"tone.wv", 44100, 132300, 16384, 16384},
};

// How far a format's length may be from the tone's: MP3 keeps its gapless length to within a
// frame, ASF to within a block and its millisecond count; the others count every sample.
std::int64_t lengthSlack(const QString& file) {
    if (file.endsWith(".mp3"))
        return 1152;
    if (file.endsWith(".wma"))
        return 2048 + 44;
    return 0;
}

// ASF stamps its packets in milliseconds and not each block: a seek lands near its place.
bool seeksNear(const QString& file) {
    return file.endsWith(".wma");
}

bool isLossless(const QString& file) {
    for (const char* ending : {".flac", "alac.m4a", ".aiff", ".wav", ".wv"})
        if (file.endsWith(ending))
            return true;
    return false;
}

} // namespace

TEST_F(FormatsTest, EachPlaysToItsEndWithItsLength) {
    for (const Played& c : played) {
        SCOPED_TRACE(c.file);
        const QString out = dir_.filePath(QStringLiteral("%1.wav").arg(c.file));
        double duration = 0;
        int bandwidth = 0;
        {
            SongPlayer p(std::make_unique<player::WavFileOutput>(out));
            ASSERT_TRUE(p.open(song(c.file))) << p.lastError().toStdString();
            duration = p.duration();
            bandwidth = p.bandwidth();
            ASSERT_TRUE(waitStopped(p));
        }
        const QByteArray wav = testsupport::fileBytes(out);
        ASSERT_GT(wav.size(), 44);
        EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 2);
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), quint32(c.rate));
        std::vector<std::int16_t> samples(std::size_t(wav.size() - 44) / 2);
        std::memcpy(samples.data(), wav.constData() + 44, samples.size() * 2);
        const auto frames = std::int64_t(samples.size() / 2);
        const std::int64_t slack = lengthSlack(c.file);
        EXPECT_NEAR(frames, c.frames, slack);
        EXPECT_NEAR(duration, double(frames) / double(c.rate), 1e-9);
        EXPECT_NEAR(peak(samples, 0, 2), c.leftPeak, 0.1 * 16384);
        EXPECT_NEAR(peak(samples, 1, 2), c.rightPeak, 0.1 * 16384);
        EXPECT_NEAR(pitch(samples, 0, 2, c.rate), 440, 3);
        // The average over the whole song (a pure tone takes Vorbis very few bits); for FLAC
        // that of its audio bytes, which leave out the header, the tags and the picture.
        EXPECT_GT(bandwidth, 4000);
        if (QString(c.file).endsWith(".flac")) {
            const double ofTheFile = double(QFile(song(c.file)).size()) * 8 / duration;
            EXPECT_LT(bandwidth, ofTheFile);
            EXPECT_GT(bandwidth, 0.85 * ofTheFile);
        }
    }
}

TEST_F(FormatsTest, SeeksLandOnTheSample) {
    for (const Played& c : played) {
        SCOPED_TRACE(c.file);
        QString why;
        auto whole = player::openDecoder(song(c.file), &why);
        ASSERT_TRUE(whole) << why.toStdString();
        const std::vector<std::int16_t> reference = decodeAll(*whole);
        const auto channels = std::size_t(whole->channels());
        const auto total = std::int64_t(reference.size() / channels);
        // Lossy decoders start afresh a little before the place, so their samples there differ
        // somewhat from a decoding that ran through; they must still line up with the
        // reference best as they stand, not a sample earlier or later. FLAC gives the same
        // samples.
        const bool lossless = isLossless(c.file);
        auto d = player::openDecoder(song(c.file), &why);
        for (const std::int64_t at : {std::int64_t(4410), std::int64_t(1), total - 300,
                                      std::int64_t(70001), std::int64_t(0)}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(d->seek(at), at);
            const std::vector<std::int16_t> got = readFrames(*d, 256);
            const auto frames = std::int64_t(got.size() / channels);
            if (seeksNear(c.file)) {
                EXPECT_GT(frames, 0);
                continue;
            }
            ASSERT_EQ(frames, std::min<std::int64_t>(256, total - at));
            const auto differenceAt = [&](std::int64_t offset) {
                double sum = 0;
                for (std::int64_t i = 0; i < frames * std::int64_t(channels); ++i) {
                    const std::int64_t j = (at + offset) * std::int64_t(channels) + i;
                    if (j >= 0 && j < std::int64_t(reference.size()))
                        sum += std::abs(got[std::size_t(i)] - reference[std::size_t(j)]);
                }
                return sum;
            };
            const double here = differenceAt(0);
            if (lossless) {
                EXPECT_EQ(here, 0.0);
            }
            for (const std::int64_t off : {-8, -3, -2, -1, 1, 2, 3, 8})
                EXPECT_LT(here, differenceAt(off)) << "offset " << off;
        }
        if (seeksNear(c.file))
            continue;
        // At the end nothing more decodes.
        EXPECT_EQ(d->seek(total), total);
        std::vector<std::int16_t> rest(256 * channels);
        EXPECT_EQ(d->read(rest.data(), 256), 0u);
    }
}

// Damaged and misnamed files of each format: refused, or played as far as they decode;
// nothing hangs or crashes (the sanitizer passes run this too).
TEST_F(FormatsTest, BadFilesAreRefusedOrPlayWhatDecodes) {
    std::uint32_t x = 2026;
    QByteArray garbage(64 * 1024, '\0');
    for (char& b : garbage) {
        x = x * 1664525u + 1013904223u;
        b = char(x >> 24);
    }
    const struct {
        const char* what;
        QByteArray (*make)(const QByteArray& song, const QByteArray& garbage);
        bool playsWhole;
    } damages[] = {
        {"empty", [](const QByteArray&, const QByteArray&) { return QByteArray(); }, false},
        {"header only", [](const QByteArray& s, const QByteArray&) { return s.left(60); }, false},
        {"cut in half", [](const QByteArray& s, const QByteArray&) { return s.left(s.size() / 2); },
         false},
        {"garbage after the header",
         [](const QByteArray& s, const QByteArray& g) { return s.left(200) + g; }, false},
        {"garbage in the middle",
         [](const QByteArray& s, const QByteArray& g) {
             return s.left(s.size() / 2) + g.left(3000) + s.mid(s.size() / 2 + 3000);
         },
         false},
        {"named as another format", [](const QByteArray& s, const QByteArray&) { return s; },
         true},
    };
    const char* const names[] = {"tone.mp3", "tone.flac", "tone.ogg",  "tone.opus", "tone.m4a",
                                 "alac.m4a", "tone.aiff", "tone.wma", "tagged.wav", "tone.wv"};
    const char* const otherNames[] = {"x.opus", "x.mp3", "x.flac", "x.ogg", "x.wav",
                                      "x.wv",   "x.m4a", "x.aiff", "x.wma", "x.mp3"};
    for (std::size_t n = 0; n < std::size(names); ++n) {
        const QByteArray whole = testsupport::fileBytes(song(names[n]));
        ASSERT_FALSE(whole.isEmpty());
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(names[n]) + ", " + damage.what);
            const QString path = dir_.filePath(QStringLiteral("%1-%2").arg(n).arg(otherNames[n]));
            ASSERT_TRUE(testsupport::writeFileBytes(path, damage.make(whole, garbage)) ||
                        damage.make(whole, garbage).isEmpty());
            SongPlayer p(std::make_unique<player::NullOutput>(false));
            if (!p.open(path)) {
                EXPECT_FALSE(damage.playsWhole) << p.lastError().toStdString();
                EXPECT_FALSE(p.lastError().isEmpty());
                EXPECT_EQ(p.state(), PlayState::None);
                continue;
            }
            const double duration = p.duration();
            EXPECT_TRUE(duration >= 0 && duration < 60) << duration;
            p.seek(1.0);
            EXPECT_TRUE(waitStopped(p));
            if (damage.playsWhole) {
                EXPECT_NEAR(duration, 3.0, 0.03);
            }
        }
    }
}
