/*
 * Checks the WAV file output and the factory that picks an output by name. The first test writes a
 * few samples, closes the output and compares the file's header and data byte by byte; the others
 * cover failure to open, the names accepted or refused, and the fallback when the system output
 * cannot be had.
 */
#include "player/audiooutput.h"
#include "player/nulloutput.h"
#include "player/systemoutput.h"
#include "player/wavfileoutput.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

using namespace player;

namespace {

// Copies the bytes in the machine's own order, which matches the file's fields on a little-endian
// machine; at + 4 must lie within b.
std::uint32_t le32(const QByteArray& b, int at) {
    std::uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

std::uint16_t le16(const QByteArray& b, int at) {
    std::uint16_t v;
    std::memcpy(&v, b.constData() + at, 2);
    return v;
}

TEST(WavFileOutput, HeaderDescribesTheSamples) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.wav");
    const std::int16_t samples[] = {1, -1, 300, -300, 32767, -32768};
    {
        // The block destroys the output before the file is read back. Counts are in frames, so two
        // frames take four values and the next write starts at samples + 4.
        WavFileOutput out(path);
        ASSERT_TRUE(out.open(22050, 2));
        ASSERT_TRUE(out.write(samples, 2));
        ASSERT_TRUE(out.open(22050, 2)); // same format: carries on
        ASSERT_TRUE(out.write(samples + 4, 1));
        EXPECT_EQ(out.framesWritten(), 3u);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    ASSERT_EQ(b.size(), 44 + 12);
    EXPECT_EQ(b.left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + 12 - 8 = 48.
    EXPECT_EQ(le32(b, 4), 36u + 12);
    EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(le16(b, 20), 1);
    EXPECT_EQ(le16(b, 22), 2);
    EXPECT_EQ(le32(b, 24), 22050u);
    // Bytes per second are the rate times the 4-byte frame, two channels of 2 bytes each.
    EXPECT_EQ(le32(b, 28), 22050u * 4);
    EXPECT_EQ(le16(b, 32), 4);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(b.mid(36, 4), "data");
    EXPECT_EQ(le32(b, 40), 12u);
    EXPECT_EQ(std::memcmp(b.constData() + 44, samples, 12), 0);
}

TEST(WavFileOutput, UnwritableFileFailsToOpen) {
    WavFileOutput out(QStringLiteral("/nonexistent-folder/a.wav"));
    EXPECT_FALSE(out.open(44100, 2));
    EXPECT_FALSE(out.error().isEmpty());
    const std::int16_t s[2] = {};
    // A write after the failed open must report failure too.
    EXPECT_FALSE(out.write(s, 1));
}

TEST(CreateAudioOutput, ChoosesByName) {
    QTemporaryDir dir;
    QString warning;
    auto null = createAudioOutput(QStringLiteral("null"), &warning);
    EXPECT_NE(dynamic_cast<NullOutput*>(null.get()), nullptr);
    EXPECT_TRUE(warning.isEmpty());

    auto wav = createAudioOutput(dir.filePath("x.WAV"), &warning);
    EXPECT_NE(dynamic_cast<WavFileOutput*>(wav.get()), nullptr);
    EXPECT_TRUE(warning.isEmpty());

    // What cannot be used is refused, with the reason, rather than played silently.
    for (const QString& unusable : {QStringLiteral("speakers"), QStringLiteral("pulse"),
                                    dir.filePath("x.txt"), dir.filePath("missing/x.wav")}) {
        // The text is reused, so a warning left from the previous name would hide a missing one.
        warning.clear();
        EXPECT_EQ(createAudioOutput(unusable, &warning), nullptr) << unusable.toStdString();
        EXPECT_FALSE(warning.isEmpty()) << unusable.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.WAV"))) << "the trial leaves no file behind";
}

TEST(CreateAudioOutput, SystemFallsBackToNullWithOneLine) {
    QString warning;
    auto out = createAudioOutput(QStringLiteral("system"), &warning);
    ASSERT_NE(out, nullptr);
    // Which branch runs depends on the machine; the warning must be there exactly when the null
    // output stands in.
    if (dynamic_cast<SystemOutput*>(out.get())) {
        EXPECT_TRUE(warning.isEmpty());
    } else {
        EXPECT_NE(dynamic_cast<NullOutput*>(out.get()), nullptr);
        EXPECT_FALSE(warning.isEmpty());
        EXPECT_FALSE(warning.contains(QLatin1Char('\n')));
    }
}

} // namespace
