// Addresses through the player against a local HTTP server: a song file, playlists followed to
// their first entry that plays, a radio with ICY titles, and every way of failing, each told
// once and soon.

#include "player/nulloutput.h"
#include "player/songplayer.h"
#include "player/wavfileoutput.h"

#include "formatsongs.h"
#include "support/childprocess.h"
#include "support/httpserver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <thread>

using player::PlayState;
using player::SongPlayer;
using testsupport::FormatSongs;
using testsupport::HttpServer;
using namespace std::chrono_literals;

namespace {

// Runs a real SongPlayer against routes served by the fixture, while the player's handlers write
// what they are told into a Heard that the test polls. Each test sets up its routes, attaches the
// Heard, opens an address and then waits on a condition with a limit, since open() only begins the
// work. Where an end is awaited the wait also stops on a failure, so a broken stream shows its
// reason at once instead of running out the limit.
template <class Done> bool waitFor(Done done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The clock is read only after the condition has failed, so a condition that already holds
        // passes whatever the limit. One that comes true during the last sleep is still seen.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// What the player told through its handlers.
struct Heard {
    // Guards the three fields below, so that a handler can add to them while the test is reading,
    // whichever thread the player calls it from.
    std::mutex mutex;
    QStringList failures;
    QStringList titles;
    int ends = 0;

    // Call this before open(): a failure or title told before the handlers are set would be
    // missed.
    void listen(SongPlayer& p) {
        p.setFailureHandler([this](const QString& why) {
            std::lock_guard lock(mutex);
            failures.append(why);
        });
        p.setTitleHandler([this](const QString& title) {
            std::lock_guard lock(mutex);
            titles.append(title);
        });
        p.setEndHandler([this] {
            std::lock_guard lock(mutex);
            ++ends;
        });
    }
    // Returns a copy made under the lock, so the caller can compare or print it while more
    // failures arrive.
    QStringList failed() {
        std::lock_guard lock(mutex);
        return failures;
    }
    QStringList said() {
        std::lock_guard lock(mutex);
        return titles;
    }
    int ended() {
        std::lock_guard lock(mutex);
        return ends;
    }
};

class WebStreamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here, like a failed ASSERT below, keeps the test's body from running, so the
        // tests can rely on the server and the song being there.
        if (!FormatSongs::get().ok())
            GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
        ASSERT_TRUE(server_.listening());
        mp3_ = testsupport::fileBytes(FormatSongs::get().path("tone.mp3"));
        ASSERT_FALSE(mp3_.isEmpty());
        server_.route("/song.mp3", HttpServer::answer("audio/mpeg", mp3_));
    }
    // GoogleTest builds a new fixture for each test, so routes, request counts and files do not
    // carry over from one to the next.
    HttpServer server_;
    QByteArray mp3_;
    QTemporaryDir dir_;
};

TEST_F(WebStreamsTest, ASongFileAndPlaylistsOfItPlayToTheirEnd) {
    const QByteArray song = server_.address("/song.mp3").toUtf8();
    // Nothing is routed here. Both lists name it first, so they play only if the player goes on
    // from a failed entry to the next one.
    const QByteArray dead = server_.address("/gone.mp3").toUtf8();
    // File2 is written above File1 on purpose: the numbers, not the lines, put the dead entry
    // first.
    server_.route("/list.pls", HttpServer::answer("audio/x-scpls",
                                                  "[playlist]\nNumberOfEntries=2\nFile2=" + song +
                                                      "\nFile1=" + dead + "\nTitle1=Gone\n"));
    server_.route("/list.m3u", HttpServer::answer("audio/x-mpegurl", "#EXTM3U\n#EXTINF:3,Gone\n" +
                                                                         dead + "\nsong.mp3\n"));
    for (const char* path : {"/song.mp3", "/list.pls", "/list.m3u"}) {
        SCOPED_TRACE(path);
        const QString out = dir_.filePath("out.wav");
        Heard heard;
        {
            // The inner scope destroys the player, and the output it owns, before the WAV file is
            // read back.
            SongPlayer p(std::make_unique<player::WavFileOutput>(out));
            heard.listen(p);
            ASSERT_TRUE(p.open(server_.address(path)));
            EXPECT_EQ(p.state(), PlayState::Playing);
            // The address that was opened is kept, even when a playlist led to another one that
            // plays.
            EXPECT_EQ(p.currentFile(), server_.address(path));
            ASSERT_TRUE(
                waitFor([&] { return heard.ended() > 0 || !heard.failed().isEmpty(); }, 10s));
            EXPECT_EQ(heard.failed(), QStringList());
            EXPECT_FALSE(p.isLive());
            EXPECT_NEAR(p.duration(), FormatSongs::seconds, 0.1);
        }
        // The whole tone came through.
        const qint64 frames = (testsupport::fileBytes(out).size() - 44) / 4;
        // 44 bytes are the WAV header and 4 one frame of 16-bit stereo, so a file of 176444 bytes
        // holds 44100 frames, one second. An MP3 frame carries 1152 samples; two of them are
        // allowed for the codec's padding.
        EXPECT_NEAR(double(frames), FormatSongs::seconds * 44100, 1152 * 2);
    }
}

TEST_F(WebStreamsTest, ARadioPlaysUntilStoppedAndTellsEachNewTitle) {
    HttpServer::Route radio = HttpServer::answer("audio/mpeg", mp3_);
    radio.endless = true;
    radio.icyInterval = 8192;
    // Half a second of sound between blocks: the title changes after about two seconds.
    radio.title = [](int block) -> QByteArray {
        // Blocks 0 to 3 carry the first title and all later ones the second, so the same title is
        // sent several times over.
        return block < 4 ? "Ärtist - First" : "Ärtist - Second";
    };
    server_.route("/radio", radio);
    SongPlayer p(std::make_unique<player::NullOutput>(true));
    Heard heard;
    heard.listen(p);
    ASSERT_TRUE(p.open(server_.address("/radio")));
    ASSERT_TRUE(waitFor([&] { return heard.said().size() >= 2; }, 10s))
        << heard.said().join('|').toStdString() << " live " << p.isLive() << " state "
        << int(p.state()) << " at " << p.position() << " "
        << heard.failed().join('|').toStdString();
    // This also shows that a repeated title is not told again: otherwise the first title would
    // fill both places.
    EXPECT_EQ(heard.said().mid(0, 2), (QStringList{"Ärtist - First", "Ärtist - Second"}));
    EXPECT_TRUE(p.isLive());
    EXPECT_EQ(p.duration(), 0);
    EXPECT_EQ(p.tags().title, "Ärtist - Second");
    EXPECT_GT(p.position(), 0);
    QElapsedTimer stopping;
    stopping.start();
    p.stop();
    EXPECT_EQ(p.state(), PlayState::Stopped);
    // The server would go on sending for ever, so stop() must not wait for the response to end.
    EXPECT_LT(stopping.elapsed(), 100);
    // Leaves time for a late end or failure: a stop that was asked for must count as neither.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(heard.ended(), 0);
    EXPECT_EQ(heard.failed(), QStringList());
    // Playing again joins it anew.
    const int before = server_.requests("/radio");
    p.play();
    EXPECT_TRUE(waitFor([&] { return server_.requests("/radio") > before; }, 5s));
    EXPECT_EQ(p.state(), PlayState::Playing);
}

TEST_F(WebStreamsTest, WhatDoesNotPlayIsToldOnceAndSoon) {
    // A port with nothing on it: one that was just free.
    int freePort = 0;
    {
        HttpServer gone;
        freePort = gone.port();
    }
    server_.route("/page", HttpServer::answer("text/html", "<html><body>no sound</body></html>"));
    // Neither entry may be fetched, so the list names nothing to play and is told in the same
    // words as a page without sound.
    server_.route("/local.m3u",
                  HttpServer::answer("audio/x-mpegurl",
                                     "file:///etc/passwd\nconcat:/etc/passwd|/etc/passwd\n"));
    // A page that is no sound goes to yt-dlp where it is installed.
    const char* const page = QStandardPaths::findExecutable("yt-dlp").isEmpty()
                                 ? "no sound there; to play the sound of web pages, install "
                                   "yt-dlp (apt install yt-dlp)"
                                 : "no sound there, and yt-dlp found none";
    const struct {
        QString address;
        const char* why;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/radio").arg(freePort), "connection refused"},
        {QStringLiteral("http://no-such-host.invalid/radio"), "unknown host no-such-host.invalid"},
        {server_.address("/missing.mp3"), "not found (404)"},
        {server_.address("/page"), page},
        {server_.address("/local.m3u"), page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        SongPlayer p(std::make_unique<player::NullOutput>(true));
        Heard heard;
        heard.listen(p);
        QElapsedTimer clock;
        clock.start();
        // open() succeeds even for these, because the address is well formed. The failure comes
        // later, through the handler.
        ASSERT_TRUE(p.open(c.address));
        EXPECT_LT(clock.elapsed(), 100); // never waits on the network
        ASSERT_TRUE(waitFor([&] { return !heard.failed().isEmpty(); }, 10s));
        EXPECT_EQ(heard.failed(), QStringList{c.why});
        EXPECT_EQ(p.state(), PlayState::None);
        EXPECT_EQ(p.lastError(), c.why);
        // Time for a second telling, or a stray end, to turn up before the counts are checked.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(heard.failed().size(), 1);
        EXPECT_EQ(heard.ended(), 0);
    }
    // Other schemes are no addresses to fetch: a file of that name, which is not there.
    for (const char* other : {"file:///etc/passwd", "concat:/etc/passwd|/etc/passwd"}) {
        // Here open() itself says no at once, so there is no handler to attach and nothing to wait
        // for.
        SongPlayer p(std::make_unique<player::NullOutput>(true));
        EXPECT_FALSE(p.open(QString::fromLatin1(other))) << other;
    }
}

// HTTP Live Streaming: FFmpeg follows the list's segments over the same rules.
TEST_F(WebStreamsTest, AnHlsListPlaysItsSegments) {
    const QString list = dir_.filePath("list.m3u8");
    // Cuts the tone into segments of about a second, numbered from part0.ts, with a list that
    // names them.
    ASSERT_TRUE(testsupport::runProgram(
        "ffmpeg", {"-loglevel", "error", "-i", FormatSongs::get().path("tone.wav"), "-c:a", "aac",
                   "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                   "-hls_segment_filename", dir_.filePath("part%d.ts"), list}));
    // The list and its segments are served side by side, as they lie on disk, so that the names in
    // the list resolve against its own address.
    for (const QString& name : QDir(dir_.path()).entryList({"*.m3u8", "*.ts"}))
        server_.route("/hls/" + name.toUtf8(),
                      HttpServer::answer(name.endsWith(".ts") ? "video/mp2t"
                                                              : "application/vnd.apple.mpegurl",
                                         testsupport::fileBytes(dir_.filePath(name))));
    const QString out = dir_.filePath("hls.wav");
    Heard heard;
    {
        SongPlayer p(std::make_unique<player::WavFileOutput>(out));
        heard.listen(p);
        ASSERT_TRUE(p.open(server_.address("/hls/list.m3u8")));
        ASSERT_TRUE(waitFor([&] { return heard.ended() > 0 || !heard.failed().isEmpty(); }, 15s));
        EXPECT_EQ(heard.failed(), QStringList());
    }
    // part2.ts is the third segment, so a request for it shows that the player went on past the
    // start of the list.
    EXPECT_GE(server_.requests("/hls/part2.ts"), 1);
    const qint64 frames = (testsupport::fileBytes(out).size() - 44) / 4;
    // AAC codes 1024 samples at a time, so 4096 frames allow for four such blocks of padding,
    // about 93 ms.
    EXPECT_NEAR(double(frames), FormatSongs::seconds * 44100, 4096);
}

// A page with an <audio> element: yt-dlp finds the song's address, which plays.
TEST_F(WebStreamsTest, APagesSoundIsFoundByYtDlp) {
    if (QStandardPaths::findExecutable("yt-dlp").isEmpty())
        GTEST_SKIP() << "yt-dlp is not installed";
    // The element's source is relative to the server's root, so once resolved against the page it
    // is the fixture's own song route.
    server_.route(
        "/page.html",
        HttpServer::answer(
            "text/html; charset=utf-8",
            "<!DOCTYPE html><html><head><title>A song</title></head><body><audio controls "
            "src=\"/song.mp3\"></audio></body></html>"));
    SongPlayer p(std::make_unique<player::NullOutput>(false));
    Heard heard;
    heard.listen(p);
    ASSERT_TRUE(p.open(server_.address("/page.html")));
    ASSERT_TRUE(waitFor([&] { return heard.ended() > 0 || !heard.failed().isEmpty(); }, 40s));
    EXPECT_EQ(heard.failed(), QStringList());
    // The page holds no sound itself, so a request for the song proves that its address was found
    // and followed.
    EXPECT_GE(server_.requests("/song.mp3"), 1);
    EXPECT_EQ(p.currentFile(), server_.address("/page.html"));
}

// A stop while the player still connects leaves the address quietly; play joins it again.
TEST_F(WebStreamsTest, AStopWhileConnectingSaysNothing) {
    HttpServer::Route slow = HttpServer::answer("audio/mpeg", mp3_);
    slow.endless = true;
    slow.stallAfter = 0; // headers, then nothing: the player waits on its probe
    server_.route("/slow", slow);
    SongPlayer p(std::make_unique<player::NullOutput>(true));
    Heard heard;
    heard.listen(p);
    ASSERT_TRUE(p.open(server_.address("/slow")));
    // The request shows that the connection is made; the pause after it lets the player settle
    // into waiting for sound that never comes.
    ASSERT_TRUE(waitFor([&] { return server_.requests("/slow") > 0; }, 5s));
    std::this_thread::sleep_for(200ms);
    p.stop();
    EXPECT_EQ(p.state(), PlayState::Stopped);
    // Long enough for the abandoned connection to report something late. The state is checked
    // again afterwards, as a late failure could change it.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(heard.failed(), QStringList());
    EXPECT_EQ(heard.ended(), 0);
    EXPECT_EQ(p.state(), PlayState::Stopped);
    p.play();
    // This route never gives any sound, so joining again can only be seen in the server's count of
    // requests.
    EXPECT_TRUE(waitFor([&] { return server_.requests("/slow") > 1; }, 5s));
}

// A stream that goes quiet is reconnected; one that stays away is given up with one line.
TEST_F(WebStreamsTest, AStalledStreamIsReconnectedThenGivenUp) {
    HttpServer::Route radio = HttpServer::answer("audio/mpeg", mp3_);
    radio.endless = true;
    // Some sound comes first, so this is the loss of a stream that was playing, not a failure to
    // connect.
    radio.stallAfter = 48 * 1024;
    radio.onlyOnce = true;
    server_.route("/stalls", radio);
    SongPlayer p(std::make_unique<player::NullOutput>(true));
    Heard heard;
    heard.listen(p);
    ASSERT_TRUE(p.open(server_.address("/stalls")));
    ASSERT_TRUE(waitFor([&] { return !heard.failed().isEmpty(); }, 40s));
    // The first request and at least one attempt to reconnect.
    EXPECT_GE(server_.requests("/stalls"), 2);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(heard.failed().size(), 1) << heard.failed().join('|').toStdString();
    // Only the opening words are fixed; the reason that follows may vary.
    EXPECT_TRUE(heard.failed().first().startsWith("the stream was lost"))
        << heard.failed().first().toStdString();
    // A stream that had played counts as ended when it is lost, besides the failure. An address
    // that never played tells only the failure.
    EXPECT_EQ(heard.ended(), 1);
}

} // namespace
