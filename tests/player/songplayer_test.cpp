/*
 * Plays short generated songs through the player and checks what comes out, mostly by comparing
 * the samples with those of one undisturbed run. The songs are made once and shared; the fixture
 * hands each test a player that writes to a new WAV file, and the test destroys the player to
 * complete the file before reading it back. Playback goes on beside the test's thread, so tests
 * poll for a state, a position or a frame count under a time bound, and what handlers touch is
 * atomic or locked. Where a WAV file is not enough, an output that can be held or made to fail and
 * a stream sink that logs its calls take its place. The tag tests put hand-built ID3 bytes around
 * plain MP3 audio.
 */
#include "player/nulloutput.h"
#include "player/songplayer.h"
#include "player/streamsink.h"
#include "player/wavfileoutput.h"

#include <gtest/gtest.h>

#include "support/childprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using player::PlayState;
using player::SongPlayer;
using player::WavFileOutput;

namespace {

// The length of one MPEG-1 Layer III frame, 1152 samples, at 44.1 kHz: about 0.026 s. Durations
// are compared with one or two of these as the allowance.
constexpr double frameSeconds = 1152.0 / 44100.0;

bool run(const QString& program, const QStringList& args) {
    return testsupport::runProgram(program, args);
}

// Polls until done() holds; the bound only keeps a broken player from hanging the run.
bool waitFor(const std::function<bool()>& done, int seconds = 30) {
    // The condition is tested before the clock, so one that already holds returns at once. The
    // steady clock keeps the bound right when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns the samples with left and right interleaved, so a second of sound is 88,200 values and
// size() / 2 is the number of frames. It takes the header to be the plain 44 bytes. A file that
// cannot be opened gives an empty vector.
std::vector<std::int16_t> readWav(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll().mid(44);
    std::vector<std::int16_t> samples(data.size() / 2);
    // Copied as bytes, since the byte array promises no alignment for 16-bit reads.
    std::memcpy(samples.data(), data.constData(), samples.size() * 2);
    return samples;
}

// A simple measure of loudness over the values from `from` up to but not including `to`, with the
// end clamped to the vector. Working in double keeps -32768 from overflowing when its sign is
// dropped.
double sumAbs(const std::vector<std::int16_t>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    double sum = 0;
    for (std::size_t i = from; i < std::min(to, s.size()); ++i)
        sum += std::abs(double(s[i]));
    return sum;
}

// Test songs made once per run with sox and lame.
class Songs {
  public:
    // The songs are made at the first call and shared by the tests that follow; the temporary
    // folder goes when the program ends.
    static Songs& get() {
        static Songs songs;
        return songs;
    }
    bool ok() const { return ok_; }
    QString path(const QString& name) const { return dir_.filePath(name); }

  private:
    // ok_ stays false when a tool is missing or one of the runs fails, and the fixture then skips
    // its tests.
    Songs() {
        if (QStandardPaths::findExecutable("sox").isEmpty() ||
            QStandardPaths::findExecutable("lame").isEmpty())
            return;
        const QString tone = path("tone.wav");
        const QString sweep = path("sweep.wav");
        const QString two = path("two.wav");
        // The chain stops at the first command that fails. tone and sweep last 3 s, two lasts 2 s;
        // the noise in sweep gives the variable bitrate something to vary with. lame's -t leaves
        // out its information header, which makes the "-bare" files.
        ok_ = run("sox", {"-n", "-r", "44100", "-c", "2", tone, "synth", "3", "sine", "440", "vol",
                          "0.5"}) &&
              run("sox", {"-n", "-r", "44100", "-c", "2", sweep, "synth", "3", "sine", "200-4000",
                          "whitenoise", "vol", "0.5"}) &&
              run("sox", {"-n", "-r", "44100", "-c", "2", two, "synth", "2", "sine", "330", "vol",
                          "0.5"}) &&
              run("lame", {"--quiet", "--cbr", "-b", "128", tone, path("cbr.mp3")}) &&
              run("lame", {"--quiet", "--cbr", "-b", "128", "-t", tone, path("cbr-bare.mp3")}) &&
              run("lame", {"--quiet", "-V", "2", sweep, path("vbr.mp3")}) &&
              run("lame", {"--quiet", "-V", "2", "-t", sweep, path("vbr-bare.mp3")}) &&
              run("lame", {"--quiet", "--cbr", "-b", "128", two, path("two.mp3")});
        // A song inside a folder, for the test that joins the two with a backslash.
        QDir(dir_.path()).mkdir("folder");
        QFile::copy(path("two.mp3"), path("folder/song.mp3"));
    }
    QTemporaryDir dir_;
    bool ok_ = false;
};

class SongPlayerTest : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test's body from running, so the tests may take the songs for
    // granted.
    void SetUp() override {
        if (!Songs::get().ok())
            GTEST_SKIP() << "sox or lame is missing";
    }

    QString song(const QString& name) const { return Songs::get().path(name); }

    // A player writing to a fresh WAV file; the file is complete once the player is gone.
    std::unique_ptr<SongPlayer> makePlayer(bool paced = false) {
        // A new number for each player leaves earlier recordings untouched. wavPath_ and wav_ are
        // about the newest player: read the path before making another, and use wav_ while that
        // player lives, because the player owns the output it points to.
        wavPath_ = out_.filePath(QStringLiteral("out%1.wav").arg(++wavCount_));
        auto wav = std::make_unique<WavFileOutput>(wavPath_, paced);
        wav_ = wav.get();
        return std::make_unique<SongPlayer>(std::move(wav));
    }

    // Waits for Stopped itself; a paused player or one with nothing open does not count.
    static bool waitStopped(const SongPlayer& p) {
        return waitFor([&] { return p.state() == PlayState::Stopped; });
    }

    // What the song sounds like at full level, played once.
    std::vector<std::int16_t> reference(const QString& name) {
        // Destroying the player before reading is what completes the WAV file. The checks are
        // EXPECTs because ASSERT cannot be used in a function that returns a value.
        auto p = makePlayer();
        EXPECT_TRUE(p->open(song(name)));
        EXPECT_TRUE(waitStopped(*p));
        p.reset();
        return readWav(wavPath_);
    }

    QTemporaryDir out_;
    QString wavPath_;
    WavFileOutput* wav_ = nullptr;
    int wavCount_ = 0;
};

TEST_F(SongPlayerTest, VolumeScalesAndMuteSilences) {
    const auto full = reference("cbr.mp3");
    // Two channels for two seconds make 176,400 values; the 3 s song must exceed that, so the
    // ratios below do not rest on an empty or cut recording.
    ASSERT_GT(full.size(), 44100u * 2 * 2);
    struct Case {
        int volume;
        bool mute;
        double gain;
    };
    // Volume counts in hundredths of a decibel: -1250 is -12.5 dB, a gain of 10^(-12.5/20), or
    // about 0.237. The positive 500 is expected to leave the sound as it is, not to amplify it.
    for (const Case c : {Case{-1250, false, std::pow(10.0, -0.625)}, Case{-20000, false, 1e-5},
                         Case{500, false, 1.0}, Case{0, true, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " mute " << c.mute);
        auto p = makePlayer();
        p->setVolume(c.volume);
        p->setMute(c.mute);
        ASSERT_TRUE(p->open(song("cbr.mp3")));
        ASSERT_TRUE(waitStopped(*p));
        p.reset();
        const auto out = readWav(wavPath_);
        ASSERT_EQ(out.size(), full.size());
        // Muted output must be exactly zero. Otherwise the allowance is 1% plus 1e-4: about 0.0025
        // for the gain of 0.237, while for the lowest volume the fixed part decides and near
        // silence is enough.
        if (c.mute)
            EXPECT_EQ(sumAbs(out), 0.0);
        else
            EXPECT_NEAR(sumAbs(out) / sumAbs(full), c.gain, c.gain * 0.01 + 1e-4);
    }
}

TEST_F(SongPlayerTest, SettingsOutliveOpens) {
    // Volume, mute and play count are set before anything is open and must survive two opens, the
    // second of which replaces a playing song.
    SongPlayer p(std::make_unique<player::NullOutput>(false));
    EXPECT_EQ(p.volume(), 0);
    EXPECT_EQ(p.playCount(), 1);
    EXPECT_FALSE(p.mute());
    p.setVolume(-1250);
    p.setMute(true);
    p.setPlayCount(0);
    ASSERT_TRUE(p.open(song("two.mp3")));
    ASSERT_TRUE(p.open(song("cbr.mp3")));
    EXPECT_EQ(p.volume(), -1250);
    EXPECT_TRUE(p.mute());
    EXPECT_EQ(p.playCount(), 0);
    EXPECT_EQ(p.currentFile(), song("cbr.mp3"));
    EXPECT_EQ(p.state(), PlayState::Playing);
}

TEST_F(SongPlayerTest, PlayCountSetsThePasses) {
    const auto once = reference("two.mp3");
    ASSERT_FALSE(once.empty());
    const std::size_t songFrames = once.size() / 2;
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        auto p = makePlayer();
        p->setPlayCount(count);
        ASSERT_TRUE(p->open(song("two.mp3")));
        ASSERT_TRUE(waitStopped(*p));
        p.reset();
        const auto out = readWav(wavPath_);
        // The exact size shows that nothing is put between two passes and nothing is dropped
        // there; the loop then compares each pass with the single run.
        ASSERT_EQ(out.size(), once.size() * count);
        for (int pass = 0; pass < count; ++pass)
            EXPECT_TRUE(std::equal(once.begin(), once.end(), out.begin() + pass * once.size()));
    }

    // A count of 0 repeats until stopped. The output is not paced here, so more than three passes
    // may be written before stop() takes hold, and the size is checked as a minimum.
    auto p = makePlayer();
    p->setPlayCount(0);
    ASSERT_TRUE(p->open(song("two.mp3")));
    // framesWritten counts frames, not samples, hence the comparison with songFrames.
    ASSERT_TRUE(waitFor([&] { return wav_->framesWritten() >= 3 * songFrames; }));
    EXPECT_EQ(p->state(), PlayState::Playing);
    p->stop();
    p.reset();
    const auto out = readWav(wavPath_);
    ASSERT_GE(out.size(), 3 * once.size());
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(std::equal(once.begin(), once.end(), out.begin() + pass * once.size()));
}

TEST_F(SongPlayerTest, PlayAfterTheEndStartsAgain) {
    const auto once = reference("two.mp3");
    auto p = makePlayer();
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(waitStopped(*p));
    // At its end the song is already back at the top, which is why play() starts it again without
    // a seek.
    EXPECT_EQ(p->position(), 0.0);
    p->play();
    // Waits until more than one pass has been written, so that the wait for Stopped after it is
    // about the second end and not the first.
    ASSERT_TRUE(waitFor([&] { return wav_->framesWritten() > once.size() / 2; }));
    ASSERT_TRUE(waitStopped(*p));
    p.reset();
    const auto out = readWav(wavPath_);
    ASSERT_EQ(out.size(), 2 * once.size());
    EXPECT_TRUE(std::equal(once.begin(), once.end(), out.begin() + once.size()));
}

TEST_F(SongPlayerTest, PauseHoldsAndPlayResumesWhereItWas) {
    const auto once = reference("two.mp3");
    // Paced, so that the song is still playing when the test reaches into it. Unpaced, two seconds
    // of sound could be written before the pause came.
    auto p = makePlayer(true);
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(waitFor([&] { return p->position() >= 0.5; }));
    p->pause();
    EXPECT_EQ(p->state(), PlayState::Paused);
    // Only the chunk being decoded when the pause came (a fiftieth of a second) may still
    // land, however late a loaded machine lets it.
    const std::size_t atPause = wav_->framesWritten();
    const double positionAtPause = p->position();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t held = wav_->framesWritten();
    // 44100 / 50 is 882 frames, or 0.02 s, the most that may still arrive; the position below gets
    // the same with a little room for rounding.
    EXPECT_LE(held - atPause, std::size_t(44100 / 50));
    EXPECT_LE(p->position() - positionAtPause, 0.021);
    // Fewer frames than the song has: the pause really came in the middle.
    EXPECT_LT(held, once.size() / 2);
    p->play();
    ASSERT_TRUE(waitStopped(*p));
    p.reset();
    // Equal to the undisturbed run: the pause lost no sample, repeated none and added no silence.
    EXPECT_EQ(readWav(wavPath_), once);
}

TEST_F(SongPlayerTest, StopThenPlayStartsFromTheTop) {
    const auto once = reference("two.mp3");
    auto p = makePlayer(true);
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(waitFor([&] { return p->position() >= 0.3; }));
    p->stop();
    EXPECT_EQ(p->state(), PlayState::Stopped);
    p->play();
    ASSERT_TRUE(waitStopped(*p));
    p.reset();
    const auto out = readWav(wavPath_);
    // The recording holds the piece before the stop and then one whole pass. The length of that
    // piece varies, so the comparison counts back from the end.
    ASSERT_GT(out.size(), once.size());
    EXPECT_TRUE(std::equal(once.begin(), once.end(), out.end() - once.size()));
}

// Without an output of its own the player plays to the null output; a seek drops what
// that holds, not a device it does not have.
TEST_F(SongPlayerTest, SeekWithoutAnOutputOfItsOwn) {
    SongPlayer p(nullptr);
    ASSERT_TRUE(p.open(song("two.mp3")));
    ASSERT_TRUE(waitFor([&] { return p.position() >= 0.2; }));
    p.seek(1.8);
    ASSERT_TRUE(waitStopped(p));
}

TEST_F(SongPlayerTest, SeekGoesOnFromThereAndIsClamped) {
    const auto once = reference("two.mp3"); // 2 s
    // The seek is made while paused, so atPause marks where the old sound ends and the new begins,
    // to within a chunk.
    auto p = makePlayer(true);
    p->seek(1.0); // nothing open: nothing happens
    EXPECT_EQ(p->seekCount(), 0u);
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(waitFor([&] { return p->position() >= 0.3; }));
    p->pause();
    const std::size_t atPause = wav_->framesWritten();
    p->seek(1.5);
    EXPECT_NEAR(p->position(), 1.5, 1e-3); // at once, before the worker gets to it
    EXPECT_EQ(p->state(), PlayState::Paused);
    EXPECT_EQ(p->seekCount(), 1u);
    p->play();
    ASSERT_TRUE(waitStopped(*p));
    p.reset();
    const auto out = readWav(wavPath_);
    // The half second after 1.5 s follows what had played (give or take a chunk).
    const double tail = double(out.size() / 2 - atPause) / 44100.0;
    EXPECT_NEAR(tail, 0.5, 0.03);
    // The last quarter of a second, 11,025 frames or 22,050 values. Counting from the end avoids
    // the seam, whose exact place varies.
    const std::size_t last = 44100 / 4 * 2;
    ASSERT_GT(out.size(), last);
    EXPECT_TRUE(std::equal(once.end() - last, once.end(), out.end() - last));

    struct Case {
        double to;
        double position;
    };
    // A target before the start becomes 0 and one past the end becomes the song's 2 s. In both
    // cases the song must still come to an end and report it once, even with nothing left to play.
    for (const Case c : {Case{-5, 0}, Case{99, 2.0}}) {
        auto q = makePlayer(true);
        std::atomic<int> ends{0};
        q->setEndHandler([&] { ++ends; });
        ASSERT_TRUE(q->open(song("two.mp3")));
        q->pause();
        q->seek(c.to);
        EXPECT_NEAR(q->position(), c.position, 0.03) << c.to;
        q->play();
        ASSERT_TRUE(waitStopped(*q));
        // The handler may run a moment after the state is seen as Stopped, so the count is waited
        // for.
        EXPECT_TRUE(waitFor([&] { return ends == 1; }));
    }
}

TEST_F(SongPlayerTest, EndIsToldOnlyForASongThatPlaysToItsEnd) {
    auto p = makePlayer(true);
    std::atomic<int> ends{0};
    p->setEndHandler([&] { ++ends; });
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(p->open(song("two.mp3"))); // replaced: no end
    p->stop();                             // stopped: no end
    // Time for an end reported by mistake to arrive before the count is checked to be zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ends, 0);
    p->play();
    ASSERT_TRUE(waitStopped(*p));
    EXPECT_TRUE(waitFor([&] { return ends == 1; }));
    // The counter is declared after the player and so destroyed before it; the handler that refers
    // to it is taken off first.
    p->setEndHandler(nullptr);
}

TEST_F(SongPlayerTest, UnmuteRestoresTheSound) {
    const auto once = reference("two.mp3");
    auto p = makePlayer(true);
    p->setMute(true);
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(waitFor([&] { return p->position() >= 0.5; }));
    p->setMute(false);
    ASSERT_TRUE(waitStopped(*p));
    p.reset();
    const auto out = readWav(wavPath_);
    // The same length as without the mute: muted sound is written as silence and keeps its place
    // in time.
    ASSERT_EQ(out.size(), once.size());
    // The first 22,050 values are a quarter of a second, well before the unmute at half a second.
    EXPECT_EQ(sumAbs(out, 0, 44100 * 2 / 4), 0.0);
    // Halfway into the values is one second into the song, half a second after the unmute, which
    // leaves room for what was already under way.
    const std::size_t lastHalf = once.size() / 2;
    EXPECT_TRUE(std::equal(once.begin() + lastHalf, once.end(), out.begin() + lastHalf));
}

TEST_F(SongPlayerTest, DurationAndBandwidth) {
    // Without LAME's header the encoder's delay and padding are heard too: up to two frames.
    struct Case {
        const char* file;
        bool constantRate;
        double frames;
    };
    // The allowed error is one frame, about 0.026 s, when lame's header tells how much to trim,
    // and two, about 0.052 s, without it.
    for (const Case c : {Case{"cbr.mp3", true, 1}, Case{"cbr-bare.mp3", true, 2},
                         Case{"vbr.mp3", false, 1}, Case{"vbr-bare.mp3", false, 2}}) {
        SCOPED_TRACE(c.file);
        SongPlayer p(std::make_unique<player::NullOutput>());
        EXPECT_EQ(p.duration(), 0.0);
        EXPECT_EQ(p.bandwidth(), 0);
        ASSERT_TRUE(p.open(song(c.file)));
        EXPECT_NEAR(p.duration(), 3.0, c.frames * frameSeconds);
        // Bits of the file over its seconds: 48,000 bytes in 3 s are 128,000 bits a second. For a
        // variable rate this average, within 1%, is the expected bandwidth.
        const double average = QFileInfo(song(c.file)).size() * 8 / p.duration();
        if (c.constantRate)
            EXPECT_EQ(p.bandwidth(), 128000);
        else
            EXPECT_NEAR(p.bandwidth(), average, average * 0.01);
        EXPECT_EQ(p.balance(), 0);
    }
}

TEST_F(SongPlayerTest, BackslashBetweenFolderAndName) {
    SongPlayer p(std::make_unique<player::NullOutput>(false));
    const QString given = song("folder") + "\\song.mp3";
    ASSERT_TRUE(p.open(given)) << p.lastError().toStdString();
    // The path is kept as it was given, even though the file was found under another spelling.
    EXPECT_EQ(p.currentFile(), given);
    EXPECT_GT(p.duration(), 1.9);
}

TEST_F(SongPlayerTest, BackslashInsideANameIsNoSeparator) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("music"));
    ASSERT_TRUE(QFile::copy(song("two.mp3"), dir.filePath("x.mp3")));
    // A song named "..\x.mp3" in the music folder must not open the "x.mp3" beside it.
    SongPlayer p(std::make_unique<player::NullOutput>(false));
    // Reading the backslashes as separators would climb out of "music" and open the 2 s song
    // beside it.
    EXPECT_FALSE(p.open(dir.filePath("music") + "\\..\\x.mp3"));
    // On Linux a backslash is an ordinary character in a name, so this creates a file literally
    // called "..\x.mp3" in "music". It is the 3 s song, and the duration below tells which of the
    // two was opened.
    ASSERT_TRUE(QFile::copy(song("cbr.mp3"), dir.filePath("music/..\\x.mp3")));
    ASSERT_TRUE(p.open(dir.filePath("music") + "\\..\\x.mp3")) << p.lastError().toStdString();
    EXPECT_NEAR(p.duration(), 3.0, frameSeconds);
}

TEST_F(SongPlayerTest, ImplausibleInfoHeaderFrameCountIsNotTrusted) {
    QTemporaryDir dir;
    const QString forged = dir.filePath("forged.mp3");
    QFile in(song("cbr.mp3"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const qsizetype tag = bytes.indexOf("Info");
    // The tag sits inside the first frame, after that frame's header, so it cannot be at 0. It
    // holds four letters, four bytes of flags and then the frame count at offset 8.
    ASSERT_GT(tag, 0);
    // With these two high bytes the header claims over 2,147,000,000 frames, or more than a year
    // and a half of sound at 0.026 s each, for a song of 3 s.
    bytes[tag + 8] = char(0x7f); // frame count 0x7fff....
    bytes[tag + 9] = char(0xff);
    QFile out(forged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    SongPlayer p(std::make_unique<player::NullOutput>(false));
    ASSERT_TRUE(p.open(forged)) << p.lastError().toStdString();
    EXPECT_NEAR(p.duration(), 3.0, 2 * frameSeconds);
}

TEST_F(SongPlayerTest, RefusesWhatIsNoSong) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.mp3");
    const QString noise = dir.filePath("noise.mp3");
    // The temporary QFile creates the file and closes it again at the end of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    {
        QFile f(noise);
        f.open(QIODevice::WriteOnly);
        std::vector<char> bytes(1 << 20);
        // A linear congruential generator with a fixed seed gives the same megabyte on each run,
        // so a chance match with an MP3 header cannot come and go. The top byte is taken because
        // the low bits of such a generator repeat quickly.
        std::uint32_t x = 12345;
        for (char& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = char(x >> 24);
        }
        f.write(bytes.data(), qint64(bytes.size()));
    }
    // A path that does not exist, a folder, a file of no bytes and a file of noise. Each must be
    // refused with an error text and leave the player as if nothing had been opened.
    for (const QString& path : {dir.filePath("missing.mp3"), dir.path(), empty, noise}) {
        SCOPED_TRACE(path.toStdString());
        SongPlayer p(std::make_unique<player::NullOutput>(false));
        EXPECT_FALSE(p.open(path));
        EXPECT_FALSE(p.lastError().isEmpty());
        EXPECT_EQ(p.state(), PlayState::None);
        EXPECT_EQ(p.duration(), 0.0);
        // With nothing open these calls must neither crash nor change the state.
        p.play();
        p.pause();
        p.stop();
        EXPECT_EQ(p.state(), PlayState::None);
    }
}

TEST_F(SongPlayerTest, DamagedSongsPlayWhatDecodes) {
    QTemporaryDir dir;
    QFile whole(song("vbr.mp3"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray mp3 = whole.readAll();

    const QString truncated = dir.filePath("truncated.mp3");
    QFile t(truncated);
    t.open(QIODevice::WriteOnly);
    // The header at the start of the file still counts the frames of the whole 3 s, while a third
    // of the bytes, about 1 s, is left. The duration has to follow the sound.
    t.write(mp3.left(mp3.size() / 3));
    t.close();

    // An ID3v2.3 tag of 8 MB: one private frame, then padding.
    const QString tagged = dir.filePath("tagged.mp3");
    const int tagSize = 8 << 20;
    // The length is given because the literal holds zero bytes, at which the constructor would
    // otherwise stop.
    QByteArray tag("ID3\x03\x00\x00", 6);
    // The tag's size is written with seven bits to a byte: 8 << 20 is 2^23, which becomes 04 00 00
    // 00.
    for (int shift : {21, 14, 7, 0})
        tag.append(char((tagSize >> shift) & 0x7f));
    tag.append("PRIV", 4);
    const int frameSize = 1000;
    // In version 2.3 the size of a frame is plain big-endian, unlike the tag's: 1000 becomes 00 00
    // 03 E8.
    for (int shift : {24, 16, 8, 0})
        tag.append(char((frameSize >> shift) & 0xff));
    tag.append(QByteArray(2, '\0')).append(QByteArray(frameSize, 'x'));
    // The tag's size does not count its own 10-byte header, so the padding fills up to 10 +
    // tagSize. The audio begins right after it.
    tag.append(QByteArray(10 + tagSize - tag.size(), '\0'));
    QFile g(tagged);
    g.open(QIODevice::WriteOnly);
    g.write(tag + mp3);
    g.close();

    struct Case {
        QString path;
        double seconds;
    };
    for (const Case& c : {Case{truncated, 1.0}, Case{tagged, 3.0}}) {
        SCOPED_TRACE(c.path.toStdString());
        auto p = makePlayer();
        ASSERT_TRUE(p->open(c.path)) << p->lastError().toStdString();
        EXPECT_NEAR(p->duration(), c.seconds, 0.1);
        ASSERT_TRUE(waitStopped(*p));
        // The length reported at opening and the sound actually written must agree with each
        // other.
        EXPECT_NEAR(double(wav_->framesWritten()) / 44100, c.seconds, 0.1);
    }
}

TEST_F(SongPlayerTest, OpenReplacesTheSongThatPlays) {
    auto p = makePlayer(true);
    ASSERT_TRUE(p->open(song("cbr.mp3")));
    ASSERT_TRUE(waitFor([&] { return p->position() >= 0.2; }));
    ASSERT_TRUE(p->open(song("two.mp3")));
    EXPECT_EQ(p->currentFile(), song("two.mp3"));
    EXPECT_NEAR(p->duration(), 2.0, frameSeconds);
    // Opening starts the new song even when the player was paused.
    p->pause();
    ASSERT_TRUE(p->open(song("two.mp3")));
    EXPECT_EQ(p->state(), PlayState::Playing);
    // A failed open leaves the song that was playing, and its name, as they were.
    EXPECT_FALSE(p->open(song("missing.mp3")));
    EXPECT_EQ(p->currentFile(), song("two.mp3"));
    EXPECT_EQ(p->state(), PlayState::Playing);
}

// Each change is reported once, also the end of a song that nobody asked for; calls that
// change nothing are not reported.
TEST_F(SongPlayerTest, ReportsChangesAndTheEndOfASong) {
    auto p = makePlayer(true);
    std::atomic<int> reports{0};
    p->setChangeHandler([&] { ++reports; });
    struct Step {
        const char* what;
        std::function<void()> call;
        int reported;
    };
    // The rows run in order on one player and build on each other: "pause again" reports nothing
    // because the row before has already paused, and "play" then resumes.
    const Step steps[] = {
        {"pause with nothing open", [&] { p->pause(); }, 0},
        {"volume", [&] { p->setVolume(-1250); }, 1},
        {"same volume", [&] { p->setVolume(-1250); }, 0},
        {"mute", [&] { p->setMute(true); }, 1},
        {"open", [&] { ASSERT_TRUE(p->open(song("two.mp3"))); }, 1},
        {"pause", [&] { p->pause(); }, 1},
        {"pause again", [&] { p->pause(); }, 0},
        {"play", [&] { p->play(); }, 1},
    };
    for (const Step& step : steps) {
        const int before = reports;
        step.call();
        EXPECT_EQ(reports - before, step.reported) << step.what;
    }
    const int before = reports;
    ASSERT_TRUE(waitStopped(*p));
    // The end of the song comes from the player itself and adds exactly one report to those
    // counted before.
    EXPECT_TRUE(waitFor([&] { return reports - before == 1; }));
    p->setChangeHandler(nullptr);
    // Without a handler this change of state must leave the count where it was.
    p->play();
    EXPECT_EQ(reports - before, 1);
}

// An output that takes the sound at once and, when told, holds drain() open until let go
// or fails its open or its writes. What it saw lives in a Log that outlasts it, so that a
// test can tell when the output was destroyed.
class GateOutput : public player::AudioOutput {
  public:
    // Flags shared by the test and the output. The test sets holdDrain and the two fail flags; the
    // output sets draining, failed and destroyed.
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        bool holdDrain = false;
        bool draining = false;
        bool failOpen = false;
        bool failWrite = false;
        bool failed = false;
        bool destroyed = false;

        // Waits for `what` to hold; false after the bound.
        bool waitFor(const std::function<bool()>& what) {
            // The condition is evaluated with the mutex held, so it may read the flags directly
            // but must not call set() or take the lock again, which would deadlock.
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(30), what);
        }
        // The flag is chosen by a pointer to member. The lock is released before the notification,
        // so a woken thread can take it straight away.
        void set(bool Log::*flag, bool value) {
            {
                std::lock_guard lock(mutex);
                this->*flag = value;
            }
            changed.notify_all();
        }
    };

    explicit GateOutput(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // The output holds a share of the log, so the flag can be set here and read by the test
    // afterwards.
    ~GateOutput() override { log_->set(&Log::destroyed, true); }

    bool open(long, int) override { return !fail(&Log::failOpen); }
    bool write(const std::int16_t*, std::size_t) override { return !fail(&Log::failWrite); }
    void pause() override {}
    void resume() override {}
    void drop() override {}
    // Announces that the end of the song has been reached, then blocks the caller until the test
    // clears holdDrain, or for 30 s at most. This gives the test a window in which the song has
    // been written but has not yet ended.
    void drain() override {
        log_->set(&Log::draining, true);
        log_->waitFor([&] { return !log_->holdDrain; });
        log_->set(&Log::draining, false);
    }
    void close() override {}
    QString error() const override { return QStringLiteral("test output refused"); }

  private:
    // Tells whether the test asked for this call to fail and, if so, records it and wakes whoever
    // waits for it. open and write return the opposite, as they report success.
    bool fail(bool Log::*flag) {
        std::lock_guard lock(log_->mutex);
        if (!(log_.get()->*flag))
            return false;
        log_->failed = true;
        log_->changed.notify_all();
        return true;
    }

    std::shared_ptr<Log> log_;
};

// A pause (or a play) that comes while the output drains the end of the song finds the
// song ended: it stops, back at the top, and a later play counts from 0 again.
TEST_F(SongPlayerTest, CallsWhileTheEndDrainsStillEndTheSong) {
    struct Case {
        const char* name;
        std::function<void(SongPlayer&)> call;
    };
    const Case cases[] = {
        {"pause", [](SongPlayer& p) { p.pause(); }},
        {"play", [](SongPlayer& p) { p.play(); }},
        {"pause, then play", [](SongPlayer& p) { p.pause(), p.play(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<GateOutput::Log>();
        // Set without the lock, as the player that will use the log does not exist yet.
        log->holdDrain = true;
        SongPlayer p(std::make_unique<GateOutput>(log));
        ASSERT_TRUE(p.open(song("two.mp3")));
        const double length = p.duration();
        // The output takes the sound without delay, so the drain is reached almost at once; from
        // here the call under test falls inside it.
        ASSERT_TRUE(log->waitFor([&] { return log->draining; }));
        c.call(p);
        log->set(&GateOutput::Log::holdDrain, false);
        ASSERT_TRUE(waitStopped(p));
        EXPECT_EQ(p.position(), 0.0);

        // The second run is held in its drain too, to look at the position there. It must be one
        // song's length; had the count gone on from the first run, it would be about twice that.
        log->set(&GateOutput::Log::holdDrain, true);
        p.play();
        ASSERT_TRUE(log->waitFor([&] { return log->draining; }));
        EXPECT_NEAR(p.position(), length, frameSeconds);
        // Without this the drain would block until its bound of 30 s.
        log->set(&GateOutput::Log::holdDrain, false);
        EXPECT_TRUE(waitStopped(p));
    }
}

// An output that fails is left for the null output but stays alive as long as the player:
// whoever handed it over may still hold a pointer to it.
TEST_F(SongPlayerTest, AFailedOutputLivesAsLongAsThePlayer) {
    // Both ways of failing, each picked by the flag it sets: refused at the opening, or at a
    // write.
    for (bool GateOutput::Log::*failing :
         {&GateOutput::Log::failOpen, &GateOutput::Log::failWrite}) {
        SCOPED_TRACE(failing == &GateOutput::Log::failOpen ? "open fails" : "write fails");
        auto log = std::make_shared<GateOutput::Log>();
        log.get()->*failing = true;
        auto p = std::make_unique<SongPlayer>(std::make_unique<GateOutput>(log));
        ASSERT_TRUE(p->open(song("two.mp3")));
        ASSERT_TRUE(log->waitFor([&] { return log->failed; }));
        // The null output plays on at real-time pace.
        ASSERT_TRUE(waitFor([&] { return p->position() > 0.1; }));
        EXPECT_EQ(p->state(), PlayState::Playing);
        {
            std::lock_guard lock(log->mutex);
            EXPECT_FALSE(log->destroyed);
        }
        p.reset();
        // Once the player is gone, so is the output, while the log is still there to tell.
        EXPECT_TRUE(log->destroyed);
    }
}

// Needs no song, so it is a plain TEST and runs without sox and lame. The line shows the defaults
// of a player with nothing open.
TEST(PlayerStatus, LineShowsTheState) {
    SongPlayer p(std::make_unique<player::NullOutput>());
    EXPECT_EQ(player::statusLine(p),
              "# player file= state=none volume=0 mute=0 playcount=1 position=0.00");
}

} // namespace

namespace {

// Built from a list and not from a literal, so that zero bytes count like others.
QByteArray bytes(std::initializer_list<char> list) {
    return QByteArray(list.begin(), qsizetype(list.size()));
}

// ID3v2's size format: four bytes of seven bits, the top bit clear, so that a size cannot look
// like the start of an MP3 frame. 300 becomes 00 00 02 2C. It holds 28 bits; higher ones are
// dropped.
QByteArray syncsafe(quint32 n) {
    return bytes(
        {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)});
}

// The plain form for comparison: 300 becomes 00 00 01 2C.
QByteArray bigEndian(quint32 n) {
    return bytes({char(n >> 24), char(n >> 16), char(n >> 8), char(n)});
}

// An ID3v2.3 or 2.4 tag with text frames of one encoding (0 Latin-1, 1 UTF-16, 3 UTF-8).
QByteArray id3v2(int version, char encoding, const QList<std::pair<QByteArray, QString>>& frames) {
    QByteArray body;
    for (const auto& [id, text] : frames) {
        QByteArray encoded;
        if (encoding == 0)
            encoded = text.toLatin1();
        else if (encoding == 3)
            encoded = text.toUtf8();
        else {
            // The byte order mark for little-endian UTF-16. The loop below follows it, low byte
            // first: "Ω", U+03A9, becomes A9 03.
            encoded = QByteArray("\xff\xfe", 2);
            for (QChar c : text)
                encoded += bytes({char(c.unicode() & 0xff), char(c.unicode() >> 8)});
        }
        // The encoding byte belongs to the content and is counted in the frame's size: "New" in
        // UTF-8 makes 4 bytes.
        const QByteArray payload = QByteArray(1, encoding) + encoded;
        const auto size = quint32(payload.size());
        // Version 2.4 writes frame sizes in the seven-bit form, 2.3 in plain bytes. Below 128 the
        // two look the same. The two zero bytes are the frame's flags.
        body += id + (version == 4 ? syncsafe(size) : bigEndian(size)) + QByteArray(2, 0) + payload;
    }
    return QByteArray("ID3") + char(version) + QByteArray(2, 0) + syncsafe(quint32(body.size())) +
           body;
}

// The fixed layout at the end of a file: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes. field pads a
// text with zero bytes and cuts one that is too long.
QByteArray id3v1(const char* title, const char* artist, const char* album) {
    const auto field = [](const char* text, int width) {
        QByteArray f(text);
        f.resize(width, '\0');
        return f;
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field("1999", 4) +
           field("", 30) + QByteArray(1, char(12));
}

} // namespace

TEST_F(SongPlayerTest, TagsOfTheOpenSong) {
    // Audio without lame's header or any tag, so that the bytes put before and after it are the
    // tags a case is about.
    QFile bare(song("cbr-bare.mp3"));
    ASSERT_TRUE(bare.open(QIODevice::ReadOnly));
    const QByteArray audio = bare.readAll();
    // before and after are the bytes around the audio, as ID3v2 leads a file and ID3v1 ends it.
    // The \xe9 in the ID3v1 album is a Latin-1 "é" and must come out as one.
    const struct {
        const char* what;
        QByteArray before, after;
        player::SongTags tags;
    } cases[] = {
        {"ID3v2.4 UTF-8",
         id3v2(4, 3, {{"TIT2", "Dancing Queen ♪"}, {"TPE1", "ABBA"}, {"TALB", "Gold"}}),
         {},
         {"Dancing Queen ♪", "ABBA", "Gold"}},
        {"ID3v2.3 UTF-16",
         id3v2(3, 1, {{"TIT2", "Ωmega"}, {"TPE1", "Zoë"}, {"TALB", "日本"}}),
         {},
         {"Ωmega", "Zoë", "日本"}},
        {"ID3v2.3 Latin-1",
         id3v2(3, 0, {{"TIT2", "Café"}, {"TPE1", "Señor"}}),
         {},
         {"Café", "Señor", ""}},
        {"ID3v1 only",
         {},
         id3v1("Old Title", "Old Artist", "Caf\xe9"),
         {"Old Title", "Old Artist", "Café"}},
        {"ID3v1 fills what ID3v2 lacks",
         id3v2(4, 3, {{"TIT2", "New"}}),
         id3v1("Old", "Old Artist", "Old Album"),
         {"New", "Old Artist", "Old Album"}},
        {"no tags", {}, {}, {}},
    };
    QTemporaryDir dir;
    SongPlayer p(std::make_unique<player::NullOutput>(false));
    EXPECT_EQ(p.tags(), player::SongTags());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile out(dir.filePath("tagged.mp3"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.before + audio + c.after);
        out.close();
        // The same player opens each file in turn, so the last case, without tags, also shows that
        // nothing is left over from the song before.
        ASSERT_TRUE(p.open(out.fileName())) << p.lastError().toStdString();
        EXPECT_EQ(p.tags().title, c.tags.title);
        EXPECT_EQ(p.tags().artist, c.tags.artist);
        EXPECT_EQ(p.tags().album, c.tags.album);
        // The tag is no sound: the length stays that of the audio.
        EXPECT_NEAR(p.duration(), 3.0, 0.1);
    }

    // As lame writes them.
    ASSERT_TRUE(run("lame", {"--quiet", "--tt", "Título", "--ta", "Ünïcode Ärtist", "--tl",
                             "Альбом", song("tone.wav"), dir.filePath("lame.mp3")}));
    ASSERT_TRUE(p.open(dir.filePath("lame.mp3")));
    EXPECT_EQ(p.tags(), (player::SongTags{"Título", "Ünïcode Ärtist", "Альбом"}));
    // A failed open keeps the tags along with the song they belong to.
    EXPECT_FALSE(p.open(dir.filePath("missing.mp3")));
    EXPECT_EQ(p.tags().title, "Título");
}

namespace {

// Records what the stream is told, in order: "song", "cut" and whether sound came between.
class RecordingSink : public player::StreamSink {
  public:
    void songStarted(const player::SongTags&, const QString& path) override {
        // The bare file name, because the temporary folder is different on each run.
        add(QStringLiteral("song ") + QFileInfo(path).fileName());
    }
    void write(const std::int16_t*, std::size_t, long, int) override { add(QStringLiteral("sound")); }
    void cut() override { add(QStringLiteral("cut")); }
    QStringList events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    void add(const QString& e) {
        std::lock_guard lock(mutex_);
        // An event equal to the last is dropped, so a run of many writes becomes a single "sound"
        // and the list does not depend on how the sound is divided into chunks.
        if (events_.isEmpty() || events_.back() != e)
            events_.append(e);
    }
    std::mutex mutex_;
    QStringList events_;
};

// Listeners lose the rest of a song the owner cut short, as the owner's output does; a song
// that played to its end keeps its last sound for them.
TEST_F(SongPlayerTest, TheStreamIsToldOfACutNotOfASongsEnd) {
    // Declared before the player, which is given its address, so it outlives the player.
    RecordingSink sink;
    auto p = makePlayer(true);
    p->setStreamSink(&sink);
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(waitStopped(*p));
    ASSERT_TRUE(p->open(song("cbr.mp3")));
    ASSERT_TRUE(waitFor([&] { return p->position() >= 0.2; }));
    p->seek(1.5);
    // Past the target of 1.5 s, so that sound has followed the seek before the next song replaces
    // this one.
    ASSERT_TRUE(waitFor([&] { return p->position() >= 1.7; }));
    ASSERT_TRUE(p->open(song("two.mp3")));
    ASSERT_TRUE(waitFor([&] { return p->position() >= 0.2; }));
    p->setStreamSink(nullptr);
    // The first song ended by itself, so no cut stands before "song cbr.mp3". The seek gives a cut
    // between two stretches of sound. The last open replaces a playing song: the new one is
    // announced first, then comes the cut, then its sound.
    EXPECT_EQ(sink.events(), (QStringList{"song two.mp3", "sound", "song cbr.mp3", "sound", "cut",
                                          "sound", "song two.mp3", "cut", "sound"}));
}

} // namespace
