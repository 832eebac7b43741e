// Every song at one loudness, from end to end: the real program on the console plays a loud
// and a quiet song in a row into a WAV file and to a private Icecast, where ffmpeg records the
// stream; ffmpeg measures what each heard.

#include "support/childprocess.h"
#include "support/icecastserver.h"
#include "support/quorvelprocess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::IcecastServer;
using testsupport::QuorvelProcess;

const QString kProgram = QStringLiteral(QUORVEL_PROGRAM);
constexpr int kRate = 44100;
constexpr double kSeconds = 3;

struct Sound {
    std::vector<std::int16_t> samples; // stereo at kRate
};

// The PCM of a 16-bit stereo WAV file at kRate, whatever chunks precede its data.
Sound readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (id == "data") {
            // A stream's recording ends unfinished: its data size may be a placeholder.
            const qsizetype length = std::min<qsizetype>(bytes.size() - at - 8, size);
            Sound sound;
            sound.samples.resize(std::size_t(length / 2));
            std::memcpy(sound.samples.data(), bytes.constData() + at + 8,
                        sound.samples.size() * 2);
            return sound;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

bool writeWav(const QString& path, const std::int16_t* samples, std::size_t count) {
    QByteArray header(44, '\0');
    const auto put32 = [&](int at, std::uint32_t v) { std::memcpy(header.data() + at, &v, 4); };
    const auto put16 = [&](int at, std::uint16_t v) { std::memcpy(header.data() + at, &v, 2); };
    std::memcpy(header.data(), "RIFF", 4);
    put32(4, std::uint32_t(36 + count * 2));
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, kRate);
    put32(28, kRate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    put32(40, std::uint32_t(count * 2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header) == 44 &&
           file.write(reinterpret_cast<const char*>(samples), qint64(count * 2)) ==
               qint64(count * 2);
}

// The stretches of the sound where the tone `hz` sounds (by the left channel's rising zero
// crossings in 50 ms windows), in order, each without its first and last 0.3 s.
std::vector<std::pair<std::size_t, std::size_t>> stretchesOf(const Sound& sound, double hz) {
    const std::size_t window = kRate / 20;
    const std::size_t frames = sound.samples.size() / 2;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t start = 0;
    bool in = false;
    for (std::size_t w = 0; w * window + window <= frames; ++w) {
        int rising = 0;
        for (std::size_t f = w * window + 1; f < (w + 1) * window; ++f)
            rising += sound.samples[2 * (f - 1)] < 0 && sound.samples[2 * f] >= 0;
        const bool tone = std::abs(rising - hz / 20) <= 2;
        if (tone && !in)
            start = w * window;
        if (!tone && in)
            found.emplace_back(start, w * window);
        in = tone;
    }
    if (in)
        found.emplace_back(start, frames);
    std::vector<std::pair<std::size_t, std::size_t>> trimmed;
    const std::size_t trim = std::size_t(0.3 * kRate);
    for (const auto& [from, to] : found)
        if (to - from > 2 * trim + kRate)
            trimmed.emplace_back(from + trim, to - trim);
    return trimmed;
}

// ffmpeg's integrated loudness of frames [from, to).
double loudnessOf(const Sound& sound, std::pair<std::size_t, std::size_t> stretch,
                  const QString& scratch) {
    if (!writeWav(scratch, sound.samples.data() + 2 * stretch.first,
                  2 * (stretch.second - stretch.first)))
        return NAN;
    QByteArray out;
    testsupport::runProgram("ffmpeg",
                            {"-hide_banner", "-nostats", "-i", scratch, "-af", "ebur128", "-f",
                             "null", "-"},
                            &out);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Integrated loudness:\\s*\\n\\s*I:\\s*(-?[\\d.]+) LUFS"))
            .match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1).toDouble() : NAN;
}

class LoudnessEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const QString why = IcecastServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        for (const char* tool : {"sox", "ffmpeg", "metaflac"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(work.isValid());
        songs = work.filePath("songs");
        QDir().mkpath(songs);
        // A 1 kHz sine in both channels is as loud in LUFS as its peak in dBFS.
        makeSong("loud.flac", 1000, "-3");
        makeSong("quiet.flac", 500, "-30");
        // Its tag says it is 9 dB louder than the reference: played 9 dB down, about -27 LUFS,
        // where measuring it would have brought it to -18.
        makeSong("tagged.flac", 750, "-18");
        ASSERT_TRUE(testsupport::runProgram(
            "metaflac", {"--set-tag=REPLAYGAIN_TRACK_GAIN=-9.00 dB", songs + "/tagged.flac"}));
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
    }

    void makeSong(const char* name, int hz, const char* level) {
        ASSERT_TRUE(testsupport::runProgram(
            "sox", {"-n", "-r", QString::number(kRate), "-c", "2", "-b", "16",
                    songs + "/" + QLatin1String(name), "synth", QString::number(kSeconds), "sine",
                    QString::number(hz), "vol", QLatin1String(level) + "dB"}));
    }

    int say(const QString& line, const QString& answer) {
        const int mark = int(player->out().size());
        player->type(line);
        const int at = player->waitForOut(
            [&](const QString& l) { return l.startsWith("Carl:\t«¬»") && l.contains(answer); },
            mark, 15000);
        EXPECT_GE(at, 0) << line.toStdString() << "\n" << player->transcript().toStdString();
        return at;
    }

    // Plays the songs one after the other (the first at once, the others queued) and waits
    // until the last has played to its end.
    void playInARow(const QStringList& names) {
        say(".play " + names.front(), "[" + names.front() + "]");
        for (const QString& name : names.mid(1))
            say(".q " + name, "queued");
        QThread::msleep(unsigned(names.size() * kSeconds * 1000 + 700));
    }

    QTemporaryDir work;
    QString songs;
    IcecastServer server;
    std::unique_ptr<QuorvelProcess> player;
};

TEST_F(LoudnessEndToEnd, LoudAndQuietSongsReachTheSpeakersAndTheStreamAtOneLoudness) {
    const QString settings = work.filePath("mp3.ini");
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[mp3dir]\ndir=" + songs.toUtf8() + "\n[listen]\nserver=" +
               server.sourceUrl().toUtf8() + "\n");
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("CREDENTIALS_DIRECTORY");
    env.insert("QUORVEL_LISTEN_PASSWORD", QString::fromUtf8(server.sourcePassword()));
    env.insert("XDG_CACHE_HOME", work.filePath("cache"));
    const QString speakers = work.filePath("speakers.wav");
    player = std::make_unique<QuorvelProcess>(
        kProgram,
        QStringList{"--console", "--audio", speakers, "--nick", "Carl", "--settings", settings},
        songs, env);
    ASSERT_TRUE(player->start());
    ASSERT_GE(player->waitForOut([](const QString& l) { return l.contains("loaded ¬"); }), 0)
        << player->transcript().toStdString();

    // The folder is measured in the background.
    bool known = false;
    // At the lowest priority: a machine busy with other work gives it time only now and then.
    for (int i = 0; i < 600 && !known; ++i) {
        const QString told = player->out().value(say(".norm?", "loudness: "));
        ASSERT_TRUE(told.contains("loudness: track, to -18 LUFS")) << told.toStdString();
        known = told.contains("3 of 3 songs known");
        if (!known)
            QThread::msleep(100);
    }
    ASSERT_TRUE(known) << player->transcript().toStdString();

    say(".listen", "listen along: ");
    ChildProcess recorder;
    const QString streamed = work.filePath("stream.wav");
    ASSERT_TRUE(recorder.start("ffmpeg",
                               {"-loglevel", "error", "-i", server.listenUrl(), "-ar",
                                QString::number(kRate), "-ac", "2", "-c:a", "pcm_s16le",
                                streamed},
                               {}));
    QThread::msleep(1500);

    playInARow({"loud", "quiet", "tagged"});
    // The song last played, known by its tag, and its peak, which the tag does not give, by
    // measuring.
    const QString told = player->out().value(say(".norm?", "loudness"));
    EXPECT_TRUE(told.contains("[tagged] -9.0 LUFS, peak -1") && told.contains("dBTP, gain -9.0 dB"))
        << told.toStdString();
    // As recorded.
    say(".xnorm", "loudness as recorded");
    playInARow({"loud", "quiet"});
    recorder.terminate();
    recorder.waitForExit(5000);
    say(".exit", "unloaded");
    ASSERT_TRUE(player->waitForExit(10000));

    const QString scratch = work.filePath("stretch.wav");
    // The tagged song as it is, measured as its stretches are.
    ASSERT_TRUE(testsupport::runProgram("sox", {songs + "/tagged.flac", work.filePath("tagged.wav")}));
    const Sound asIs = readWav(work.filePath("tagged.wav"));
    const double taggedLevel =
        loudnessOf(asIs, {std::size_t(0.3 * kRate), std::size_t((kSeconds - 0.3) * kRate)}, scratch);
    const struct {
        const char* what;
        QString file;
        bool asRecordedToo; // the stream's recording ends before the last songs
    } heard[] = {{"speakers", speakers, true}, {"stream", streamed, false}};
    for (const auto& h : heard) {
        SCOPED_TRACE(h.what);
        const Sound sound = readWav(h.file);
        ASSERT_GT(sound.samples.size(), std::size_t(kRate * 2 * 6));
        const auto loud = stretchesOf(sound, 1000);
        const auto quiet = stretchesOf(sound, 500);
        const auto tagged = stretchesOf(sound, 750);
        ASSERT_GE(loud.size(), 1u);
        ASSERT_GE(quiet.size(), 1u);
        ASSERT_EQ(tagged.size(), 1u);
        const double loudLevel = loudnessOf(sound, loud[0], scratch);
        const double quietLevel = loudnessOf(sound, quiet[0], scratch);
        EXPECT_NEAR(loudLevel, -18, 1);
        EXPECT_NEAR(quietLevel, -18, 1);
        EXPECT_NEAR(loudLevel - quietLevel, 0, 1);
        EXPECT_NEAR(loudnessOf(sound, tagged[0], scratch), taggedLevel - 9, 1);
        if (h.asRecordedToo) {
            ASSERT_EQ(loud.size(), 2u);
            ASSERT_EQ(quiet.size(), 2u);
            EXPECT_NEAR(loudnessOf(sound, loud[1], scratch), -3, 1);
            EXPECT_NEAR(loudnessOf(sound, quiet[1], scratch), -30, 1);
        }
    }
}

} // namespace
