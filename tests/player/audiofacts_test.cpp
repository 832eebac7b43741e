// Length, bit rate and decoded samples against the mpg123 program on files that are awkward:
// tags around the audio, free format, cut short, large without a length header.

#include "player/nulloutput.h"
#include "player/songplayer.h"
#include "player/wavfileoutput.h"

#include "formatsongs.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

using player::PlayState;
using player::SongPlayer;

namespace {

constexpr double rate = 44100;

// fork/exec rather than QProcess: a helper thread in the test process would hide the main
// thread's locks from ThreadSanitizer.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

using testsupport::fileBytes;
using testsupport::writeFileBytes;

// The samples of a 16-bit WAV file as the player or the mpg123 program writes it.
QByteArray wavSamples(const QString& path) {
    const QByteArray wav = fileBytes(path);
    const qsizetype data = wav.indexOf("data");
    return data < 0 ? QByteArray() : wav.mid(data + 8);
}

QByteArray le32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

// Bytes that look like a picture: random, with many 0xff that may pass for frame syncs.
QByteArray pictureBytes(int size) {
    QByteArray b(size, '\0');
    std::uint32_t x = 2024;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = char(i % 7 == 0 ? 0xff : x >> 24);
    }
    return b;
}

// An APEv2 tag holding one picture of `size` bytes.
QByteArray apeTag(int size, bool header, bool footer) {
    const QByteArray key("Cover Art (Front)");
    const QByteArray item = le32(std::uint32_t(size)) + le32(2) + key + '\0' + pictureBytes(size);
    const std::uint32_t tagSize = std::uint32_t(item.size() + (footer ? 32 : 0));
    const std::uint32_t flags = (header ? 1u << 31 : 0) | (footer ? 0 : 1u << 30);
    auto block = [&](std::uint32_t extra) {
        return QByteArray("APETAGEX") + le32(2000) + le32(tagSize) + le32(1) + le32(flags | extra) +
               QByteArray(8, '\0');
    };
    return (header ? block(1u << 29) : QByteArray()) + item + (footer ? block(0) : QByteArray());
}

QByteArray id3v1() {
    QByteArray tag("TAG");
    tag.append(QByteArray("A title").leftJustified(30, '\0'));
    return tag.leftJustified(128, '\0');
}

QByteArray lyrics3v1() {
    return QByteArray("LYRICSBEGIN") + "[00:01]la la la\r\n[00:02]la la" + "LYRICSEND";
}

QByteArray lyrics3v2() {
    const QByteArray body = QByteArray("LYRICSBEGIN") + "IND00002" + "10" + "LYR00011hello world";
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

// The file with the frame count of its Xing header changed, or (-1) the count left out.
QByteArray withInfoFrames(QByteArray mp3, qint64 frames) {
    const qsizetype xing = mp3.indexOf("Xing");
    if (xing < 0)
        return {};
    if (frames < 0) {
        mp3[xing + 7] = char(mp3[xing + 7] & ~1);
        return mp3;
    }
    for (int i = 0; i < 4; ++i)
        mp3[xing + 8 + i] = char((frames >> (24 - 8 * i)) & 0xff);
    return mp3;
}

// The test files, made once per run with sox and lame; reference figures with mpg123.
class Fixtures {
  public:
    static Fixtures& get() {
        static Fixtures f;
        return f;
    }
    bool ok() const { return ok_; }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Samples (per channel) that mpg123 decodes from the file, and the samples themselves.
    // Seconds that mpg123 decodes from the file, whatever its rate and channels.
    double referenceSeconds(const QString& name) const {
        const QString out = path(name + ".ref.wav");
        if (!run({"mpg123", "-q", "-w", out.toStdString(), path(name).toStdString()}))
            return -1;
        const QByteArray wav = fileBytes(out);
        if (wav.size() < 44)
            return -1;
        const auto* h = reinterpret_cast<const unsigned char*>(wav.constData());
        const int channels = h[22] | (h[23] << 8);
        const double sampleRate = double(h[24] | (h[25] << 8) | (h[26] << 16));
        return double(wavSamples(out).size() / (2 * channels)) / sampleRate;
    }

    qint64 referenceLength(const QString& name, QByteArray* samples = nullptr) const {
        const QString out = path(name + ".ref.wav");
        if (!run({"mpg123", "-q", "-w", out.toStdString(), path(name).toStdString()}))
            return -1;
        const QByteArray s = wavSamples(out);
        if (samples)
            *samples = s;
        return s.size() / 4;
    }

    int bigCopies() const { return bigCopies_; }

  private:
    Fixtures() {
        for (const char* tool : {"sox", "lame", "mpg123"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return;
        const std::string wav = path("noise.wav").toStdString();
        ok_ = run({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "3", "sine", "200-4000",
                   "whitenoise", "vol", "0.5"}) &&
              run({"lame", "--quiet", "-V", "2", wav, path("vbr.mp3").toStdString()}) &&
              // Small frames, many of them: scanning the big file below takes a while.
              run({"lame", "--quiet", "-t", "-m", "m", "--resample", "8", "-V", "9", wav,
                   path("bare.mp3").toStdString()}) &&
              run({"lame", "--quiet", "--freeformat", "-b", "200", wav,
                   path("free.mp3").toStdString()});
        if (!ok_)
            return;
        const QByteArray vbr = fileBytes(path("vbr.mp3"));
        const QByteArray tag = apeTag(300 * 1024, true, true);
        ok_ = writeFileBytes(path("ape.mp3"), vbr + tag) &&
              writeFileBytes(path("ape-id3v1.mp3"), vbr + tag + id3v1()) &&
              writeFileBytes(path("id3v1-ape.mp3"), vbr + id3v1() + tag) &&
              writeFileBytes(path("ape-footer-only.mp3"), vbr + apeTag(300 * 1024, false, true)) &&
              writeFileBytes(path("ape-first.mp3"), apeTag(300 * 1024, true, false) + vbr) &&
              writeFileBytes(path("lyrics2.mp3"), vbr + lyrics3v2() + tag + id3v1()) &&
              writeFileBytes(path("lyrics1.mp3"), vbr + lyrics3v1() + id3v1()) &&
              // Cut short: the LAME tag promises more frames than there are.
              writeFileBytes(path("cut.mp3"), vbr.left(vbr.size() / 3)) &&
              writeFileBytes(path("cut-end.mp3"), vbr.left(vbr.size() - 300)) &&
              writeFileBytes(path("few-frames.mp3"), withInfoFrames(vbr, 3)) &&
              writeFileBytes(path("many-frames.mp3"), withInfoFrames(vbr, 0x7fff0000)) &&
              writeFileBytes(path("no-frame-count.mp3"), withInfoFrames(vbr, -1));
        // Over 4 MB of VBR without a length header: stitched copies of one stream, each of
        // which starts with an empty bit reservoir, so the whole decodes as the parts do.
        const QByteArray bare = fileBytes(path("bare.mp3"));
        bigCopies_ = bare.isEmpty() ? 0 : int(9 * 512 * 1024 / bare.size()) + 1;
        ok_ = ok_ && writeFileBytes(path("big.mp3"), bare.repeated(bigCopies_));
    }

    QTemporaryDir dir_;
    bool ok_ = false;
    int bigCopies_ = 0;
};

class AudioFactsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Fixtures::get().ok())
            GTEST_SKIP() << "sox, lame or mpg123 is missing";
    }
    const Fixtures& fx() const { return Fixtures::get(); }

    // Plays the file once to a WAV file and gives the samples.
    QByteArray decode(const QString& name, std::int64_t inlineScanLimit = -1) {
        const QString out = out_.filePath(QStringLiteral("out%1.wav").arg(++outputs_));
        {
            SongPlayer p(std::make_unique<player::WavFileOutput>(out));
            if (inlineScanLimit >= 0)
                p.setInlineScanLimit(inlineScanLimit);
            EXPECT_TRUE(p.open(fx().path(name))) << p.lastError().toStdString();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (p.state() == PlayState::Playing && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(p.state(), PlayState::Stopped);
        }
        return wavSamples(out);
    }

    QTemporaryDir out_;
    int outputs_ = 0;
};

TEST_F(AudioFactsTest, TagsAreNeitherAudioNorBitRate) {
    const qint64 length = fx().referenceLength("vbr.mp3");
    ASSERT_GT(length, 0);
    const QByteArray untagged = decode("vbr.mp3");
    ASSERT_EQ(untagged.size(), length * 4);
    const double bitRate = double(QFile(fx().path("vbr.mp3")).size()) * 8 * rate / double(length);
    for (const char* name : {"ape.mp3", "ape-id3v1.mp3", "id3v1-ape.mp3", "ape-footer-only.mp3",
                             "ape-first.mp3", "lyrics2.mp3", "lyrics1.mp3"}) {
        SCOPED_TRACE(name);
        SongPlayer p(std::make_unique<player::NullOutput>(false));
        ASSERT_TRUE(p.open(fx().path(name))) << p.lastError().toStdString();
        EXPECT_DOUBLE_EQ(p.duration(), double(length) / rate);
        EXPECT_NEAR(p.bandwidth(), bitRate, 1.0);
        // Picture bytes that pass for frames would be heard as noise after the song.
        EXPECT_TRUE(decode(name) == untagged);
    }
}

TEST_F(AudioFactsTest, FreeFormatAnswersItsAverageRate) {
    const qint64 length = fx().referenceLength("free.mp3");
    ASSERT_GT(length, 0);
    SongPlayer p(std::make_unique<player::NullOutput>(false));
    ASSERT_TRUE(p.open(fx().path("free.mp3")));
    EXPECT_DOUBLE_EQ(p.duration(), double(length) / rate);
    const double average = double(QFile(fx().path("free.mp3")).size()) * 8 * rate / double(length);
    EXPECT_NEAR(p.bandwidth(), average, 1.0);
    EXPECT_NEAR(p.bandwidth(), 200000, 200000 * 0.02);
}

TEST_F(AudioFactsTest, CutShortFileDecodesAlikeScannedInOpenOrInTheBackground) {
    QByteArray reference;
    const qint64 length = fx().referenceLength("cut.mp3", &reference);
    ASSERT_GT(length, 0);
    const QByteArray inOpen = decode("cut.mp3");
    const QByteArray inBackground = decode("cut.mp3", 0);
    // The encoder's delay is left out on both paths, as mpg123 leaves it out.
    EXPECT_TRUE(inOpen == reference);
    EXPECT_TRUE(inBackground == reference);
    EXPECT_EQ(inOpen.size(), length * 4);
    for (const std::int64_t limit : {std::int64_t(-1), std::int64_t(0)}) {
        SCOPED_TRACE(limit);
        SongPlayer p(std::make_unique<player::NullOutput>(false));
        if (limit >= 0)
            p.setInlineScanLimit(limit);
        ASSERT_TRUE(p.open(fx().path("cut.mp3")));
        EXPECT_DOUBLE_EQ(p.duration(), double(length) / rate);
    }
}

TEST_F(AudioFactsTest, LengthIsWhatIsDecodedWhateverTheHeaderSays) {
    for (const char* name :
         {"cut.mp3", "cut-end.mp3", "few-frames.mp3", "many-frames.mp3", "no-frame-count.mp3"}) {
        SCOPED_TRACE(name);
        QByteArray reference;
        const qint64 length = fx().referenceLength(name, &reference);
        ASSERT_GT(length, 0);
        SongPlayer p(std::make_unique<player::NullOutput>(false));
        ASSERT_TRUE(p.open(fx().path(name)));
        EXPECT_DOUBLE_EQ(p.duration(), double(length) / rate);
        EXPECT_TRUE(decode(name) == reference);
    }
}

TEST_F(AudioFactsTest, LargeFileWithoutHeaderIsAnsweredAfterItsScan) {
    const double partSeconds = fx().referenceSeconds("bare.mp3");
    ASSERT_GT(partSeconds, 0);
    const double seconds = partSeconds * fx().bigCopies();
    ASSERT_GT(QFile(fx().path("big.mp3")).size(), 4 * 1024 * 1024);
    const double bitRate = double(QFile(fx().path("big.mp3")).size()) * 8 / seconds;
    // Asked at once, from a thread with an event loop (the window's) and from one without.
    for (const bool eventLoop : {true, false}) {
        SCOPED_TRACE(eventLoop ? "event loop" : "plain thread");
        SongPlayer p(std::make_unique<player::NullOutput>(false));
        ASSERT_TRUE(p.open(fx().path("big.mp3")));
        double duration = 0;
        int bandwidth = 0;
        bool pumped = false;
        std::chrono::steady_clock::duration waited{};
        if (eventLoop) {
            QTimer::singleShot(0, [&] { pumped = true; });
            const auto start = std::chrono::steady_clock::now();
            duration = p.duration();
            waited = std::chrono::steady_clock::now() - start;
            bandwidth = p.bandwidth();
        } else {
            std::thread([&] {
                duration = p.duration();
                bandwidth = p.bandwidth();
            }).join();
        }
        EXPECT_NEAR(duration, seconds, 1e-9 * seconds);
        EXPECT_NEAR(bandwidth, bitRate, 1.0);
        // A wait (the scan takes tens of milliseconds) kept the events flowing. A scan that was
        // over before the question needs no wait.
        if (waited > std::chrono::milliseconds(5)) {
            EXPECT_TRUE(pumped);
        }
        QCoreApplication::processEvents();
    }
}

} // namespace
