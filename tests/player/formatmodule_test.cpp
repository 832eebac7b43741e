// The format module: loaded on first use, kept while a decoder or a length scan of its own
// lives, let go once unused and loaded again; one that cannot be loaded refuses its formats
// with a reason while MP3 plays on.

#include "player/decoder.h"
#include "player/formatmodule.h"

#include "formatsongs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>

using namespace std::chrono_literals;
using player::FormatModule;
using testsupport::FormatSongs;

namespace {

// Whether a file of this name is mapped into the process.
bool mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

class FormatModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FormatSongs::get().ok())
            GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    }
    static QString song(const char* name) {
        return FormatSongs::get().path(QString::fromLatin1(name));
    }

    // The FLAC song with the sample count of its header cleared, so that only a scan finds it.
    QString uncounted() {
        QByteArray bytes = testsupport::fileBytes(song("tone.flac"));
        // "fLaC", a block header and STREAMINFO: the count is the low 36 bits of bytes 21-25.
        if (bytes.size() < 26 || !bytes.startsWith("fLaC"))
            return {};
        bytes[21] = char(bytes[21] & 0xf0);
        for (int i = 22; i < 26; ++i)
            bytes[i] = 0;
        const QString path = dir_.filePath(QStringLiteral("uncounted.flac"));
        return testsupport::writeFileBytes(path, bytes) ? path : QString();
    }
    QTemporaryDir dir_;
};

TEST_F(FormatModuleTest, IsKeptWhileUsedLetGoOnceUnusedAndLoadedAgain) {
    const QString flac = uncounted();
    ASSERT_FALSE(flac.isEmpty());
    FormatModule formats(FormatModule::programsModulePath(), 0ms);
    EXPECT_FALSE(formats.isLoaded());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        player::LengthScan scan;
        {
            QString why;
            const auto decoder = player::openDecoder(flac, &why, formats);
            ASSERT_TRUE(decoder) << qPrintable(why);
            QTest::qWait(50); // an unload asked for meanwhile must not take it
            ASSERT_TRUE(formats.isLoaded());
            EXPECT_TRUE(mapped("libFLAC.so"));
            std::array<std::int16_t, 2 * 1024> pcm{};
            EXPECT_EQ(decoder->read(pcm.data(), 1024), 1024u);
            scan = decoder->lengthScan();
            ASSERT_TRUE(scan.run);
        }
        // The scan alone holds it now.
        QTest::qWait(50);
        ASSERT_TRUE(formats.isLoaded());
        const std::atomic<bool> never{false};
        EXPECT_EQ(scan.run(never).frames, std::int64_t(FormatSongs::seconds * 44100));
        scan = {};
        EXPECT_TRUE(QTest::qWaitFor([&] { return !formats.isLoaded(); }, 5000));
        if (!FormatModule::shared().isLoaded()) { // by another test of this process
            EXPECT_FALSE(mapped("quorvel-formats.so"));
            EXPECT_FALSE(mapped("libtag.so"));
            EXPECT_FALSE(mapped("libFLAC.so"));
        }
    }
}

TEST_F(FormatModuleTest, OneThatCannotBeLoadedRefusesItsFormatsWithAReason) {
    FormatModule missing(QStringLiteral("quorvel-no-such-module.so"), 0ms);
    for (const char* name : {"tone.flac", "tone.ogg", "tone.opus"}) {
        QString why;
        EXPECT_FALSE(player::openDecoder(song(name), &why, missing)) << name;
        EXPECT_TRUE(why.contains(QLatin1String("quorvel-no-such-module.so"))) << qPrintable(why);
    }
    QString why;
    EXPECT_TRUE(player::openDecoder(song("tone.mp3"), &why, missing)) << qPrintable(why);
    EXPECT_FALSE(missing.isLoaded());
}

} // namespace

namespace {

// FFmpeg's module: mapped only while a song of its own plays, never for the formats that have
// decoders of the player's own; without it those still play and the others say why.
TEST_F(FormatModuleTest, FfmpegIsMappedOnlyForTheSongsItPlays) {
    FormatModule formats(FormatModule::programsModulePath(), 0ms);
    player::FfmpegModule ffmpeg(player::FfmpegModule::programsModulePath(), 0ms);
    if (player::FfmpegModule::shared().isLoaded())
        GTEST_SKIP() << "another test of this process holds FFmpeg's module";
    for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone.opus"}) {
        SCOPED_TRACE(name);
        QString why;
        const auto decoder = player::openDecoder(song(name), &why, formats, ffmpeg);
        ASSERT_TRUE(decoder) << qPrintable(why);
        std::array<std::int16_t, 2 * 1024> pcm{};
        EXPECT_GT(decoder->read(pcm.data(), 1024), 0u);
        EXPECT_FALSE(ffmpeg.isLoaded());
        EXPECT_FALSE(mapped("libavcodec.so"));
    }
    for (const char* name : {"tone.m4a", "tone.wv"}) {
        SCOPED_TRACE(name);
        {
            QString why;
            const auto decoder = player::openDecoder(song(name), &why, formats, ffmpeg);
            ASSERT_TRUE(decoder) << qPrintable(why);
            QTest::qWait(50);
            EXPECT_TRUE(ffmpeg.isLoaded());
            EXPECT_TRUE(mapped("libavcodec.so"));
            std::array<std::int16_t, 2 * 1024> pcm{};
            EXPECT_EQ(decoder->read(pcm.data(), 1024), 1024u);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ffmpeg.isLoaded(); }, 5000));
#ifndef QUORVEL_FFMPEG_STAYS_MAPPED
        EXPECT_FALSE(mapped("quorvel-ffmpeg.so"));
        EXPECT_FALSE(mapped("libavcodec.so"));
#endif
    }
}

TEST_F(FormatModuleTest, WithoutFfmpegTheOwnFormatsPlayAndTheRestSayWhy) {
    player::FfmpegModule missing(QStringLiteral("quorvel-no-such-ffmpeg.so"), 0ms);
    for (const char* name : {"tone.m4a", "alac.m4a", "tone.aiff", "tone.wma", "tagged.wav",
                             "tone.wv"}) {
        QString why;
        EXPECT_FALSE(player::openDecoder(song(name), &why, FormatModule::shared(), missing))
            << name;
        EXPECT_TRUE(why.contains(QLatin1String("only MP3, FLAC, Ogg and Opus songs can be "
                                               "played: quorvel-no-such-ffmpeg.so")))
            << qPrintable(why);
    }
    for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone.opus"}) {
        QString why;
        EXPECT_TRUE(player::openDecoder(song(name), &why, FormatModule::shared(), missing))
            << name << qPrintable(why);
    }
}

} // namespace
