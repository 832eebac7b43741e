// Files whose headers lie about their length, or that open and decode nothing: the player
// goes by what decodes. Each is one of the tests' songs with its header changed.

#include "player/songplayer.h"
#include "player/wavfileoutput.h"

#include "formatsongs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

using player::PlayState;
using player::SongPlayer;
using testsupport::FormatSongs;

namespace {

// Ogg pages: a 27-byte header (granule position at 6, checksum at 22, segment count at 26),
// the segment table, the data.
std::uint32_t oggCrc(const QByteArray& page) {
    std::uint32_t crc = 0;
    for (const char byte : page) {
        crc ^= std::uint32_t(std::uint8_t(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

qsizetype oggPageSize(const QByteArray& ogg, qsizetype at) {
    const int segments = std::uint8_t(ogg[at + 26]);
    qsizetype size = 27 + segments;
    for (int s = 0; s < segments; ++s)
        size += std::uint8_t(ogg[at + 27 + s]);
    return size;
}

// Where each page starts.
QList<qsizetype> oggPages(const QByteArray& ogg) {
    QList<qsizetype> pages;
    for (qsizetype at = 0; at + 27 <= ogg.size() && ogg.mid(at, 4) == "OggS";
         at += oggPageSize(ogg, at))
        pages.append(at);
    return pages;
}

QByteArray withLastGranule(QByteArray ogg, std::int64_t granule) {
    const qsizetype at = oggPages(ogg).last();
    qToLittleEndian<std::int64_t>(granule, ogg.data() + at + 6);
    qToLittleEndian<std::uint32_t>(0, ogg.data() + at + 22);
    const std::uint32_t crc = oggCrc(ogg.mid(at, oggPageSize(ogg, at)));
    qToLittleEndian<std::uint32_t>(crc, ogg.data() + at + 22);
    return ogg;
}

// The pages before the first one with sound (granule position above 0): headers only.
QByteArray oggHeadersOnly(const QByteArray& ogg) {
    for (const qsizetype at : oggPages(ogg))
        if (qFromLittleEndian<std::int64_t>(ogg.constData() + at + 6) > 0)
            return ogg.left(at);
    return ogg;
}

// FLAC: "fLaC", then metadata blocks (a byte of last flag and type, three of length); the
// first is STREAMINFO, whose total sample count is the low 36 bits of its bytes 10 to 17.
QByteArray withTotalSamples(QByteArray flac, std::uint64_t total) {
    const std::uint64_t packed = qFromBigEndian<std::uint64_t>(flac.constData() + 18);
    qToBigEndian<std::uint64_t>((packed & ~((1ull << 36) - 1)) | total, flac.data() + 18);
    return flac;
}

// MP3: the frame count of the first frame's Info header (flags at 4, the count at 8 when
// the flags' lowest bit is set).
QByteArray withInfoFrames(QByteArray mp3, std::uint32_t frames) {
    const qsizetype at = mp3.indexOf("Info");
    if (at >= 0 && (qFromBigEndian<std::uint32_t>(mp3.constData() + at + 4) & 1))
        qToBigEndian<std::uint32_t>(frames, mp3.data() + at + 8);
    return mp3;
}

QByteArray flacMetadataOnly(const QByteArray& flac) {
    qsizetype at = 4;
    for (;;) {
        const bool last = std::uint8_t(flac[at]) & 0x80;
        at += 4 + ((qsizetype(std::uint8_t(flac[at + 1])) << 16) |
                   (qsizetype(std::uint8_t(flac[at + 2])) << 8) | std::uint8_t(flac[at + 3]));
        if (last)
            return flac.left(at);
    }
}

bool waitStopped(const SongPlayer& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.state() == PlayState::Playing) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LyingFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FormatSongs::get().ok())
            GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    }
    static QByteArray song(const char* name) {
        return testsupport::fileBytes(FormatSongs::get().path(QString::fromUtf8(name)));
    }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(LyingFilesTest, LengthIsWhatDecodesWhateverTheHeaderSays) {
    const struct {
        const char* what;
        const char* file;
        QByteArray bytes;
        double seconds; // what plays; a changed last granule no longer trims the end
    } cases[] = {
        {"MP3 whose Info header counts 2^31 frames", "m.mp3",
         withInfoFrames(song("tone.mp3"), 0x7fffffffu), 3.0},
        {"Vorbis whose last granule says 2^63-1", "a.ogg",
         withLastGranule(song("tone.ogg"), INT64_MAX), 3.0},
        {"Vorbis whose last granule says 1", "b.ogg", withLastGranule(song("tone.ogg"), 1), 3.0},
        {"Opus whose last granule says 2^62", "c.opus",
         withLastGranule(song("tone.opus"), std::int64_t(1) << 62), 3.0},
        {"FLAC that declares one sample", "d.flac", withTotalSamples(song("tone.flac"), 1), 3.0},
        {"FLAC that declares 18 days", "e.flac",
         withTotalSamples(song("tone.flac"), (1ull << 36) - 1), 3.0},
        // Playing stops where the channels change: the length is the first link's.
        {"chained Ogg of six channels, then two", "f.ogg", song("wide.ogg") + song("tone.ogg"),
         3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir_.filePath(QString::fromUtf8(c.file));
        ASSERT_TRUE(testsupport::writeFileBytes(path, c.bytes));
        const QString out = path + QStringLiteral(".wav");
        double duration = 0;
        int bandwidth = 0;
        {
            SongPlayer p(std::make_unique<player::WavFileOutput>(out));
            ASSERT_TRUE(p.open(path)) << p.lastError().toStdString();
            duration = p.duration();
            bandwidth = p.bandwidth();
            ASSERT_TRUE(waitStopped(p));
        }
        EXPECT_NEAR(duration, c.seconds, 0.03);
        // The file's bytes over what plays: a pure tone takes Vorbis and Opus few bits.
        EXPECT_GT(bandwidth, 4000);
        EXPECT_LT(bandwidth, 2000000);
        const QByteArray wav = testsupport::fileBytes(out);
        const double rate = qFromLittleEndian<quint32>(wav.constData() + 24);
        EXPECT_NEAR(double(wav.size() - 44) / 4 / rate, duration, 0.001);
    }
}

TEST_F(LyingFilesTest, FilesThatDecodeNothingAreRefused) {
    const struct {
        const char* what;
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"FLAC of metadata only", "a.flac", flacMetadataOnly(song("tone.flac"))},
        {"Vorbis of headers only", "b.ogg", oggHeadersOnly(song("tone.ogg"))},
        {"Opus of headers only", "c.opus", oggHeadersOnly(song("tone.opus"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir_.filePath(QString::fromUtf8(c.file));
        ASSERT_TRUE(testsupport::writeFileBytes(path, c.bytes));
        SongPlayer p(std::make_unique<player::NullOutput>(false));
        EXPECT_FALSE(p.open(path));
        EXPECT_FALSE(p.lastError().isEmpty());
        EXPECT_EQ(p.state(), PlayState::None);
        EXPECT_EQ(p.duration(), 0.0);
    }
}
