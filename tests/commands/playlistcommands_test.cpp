// A playlist plays song after song on the player's end of each song, as a playlist does;
// the queue starts when nothing plays.
#include "commandfixture.h"

#include "player/nulloutput.h"
#include "player/songplayer.h"
#include "support/childprocess.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <thread>
#include <vector>

namespace {

struct PlaylistCase {
    const char* name;
    // "end": the song plays to its end by itself; "wait N": N seconds pass with events
    // flowing; anything else is said by the user.
    std::vector<const char*> steps;
    std::vector<const char*> said; // after the playlist's first two lines
    const char* playing;           // the song open at the end, "" for none
    player::PlayState state;
};

void PrintTo(const PlaylistCase& c, std::ostream* os) {
    *os << c.name;
}

class PlaylistTest : public FiveSongTest {
  protected:
    void SetUp() override {
        FiveSongTest::SetUp();
        QFile list(songs.filePath("trip.m3u"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("#EXTM3U\nCharlie.mp3\nAlpha.mp3\nBravo.mp3\n");
        list.close();
        File1.refresh();
        player.durationValue = 20;
    }

    void run(const char* step) {
        const QString line = QString::fromUtf8(step);
        if (line == QLatin1String("end")) {
            player.finish();
            QCoreApplication::processEvents(); // the end arrives as the player's does, queued
        } else if (line.startsWith(QLatin1String("wait "))) {
            common::WaitPumpFirst(line.mid(5).toInt());
        } else {
            type(line);
        }
    }

    static QString pass(const char* name) {
        return reply(QStringLiteral("playing [ %1 ]").arg(QString::fromUtf8(name)));
    }
};

class PlaylistSteps : public PlaylistTest, public ::testing::WithParamInterface<PlaylistCase> {};

TEST_P(PlaylistSteps, FollowsTheEndOfEachSong) {
    const PlaylistCase& c = GetParam();
    type(QStringLiteral(".pl trip"));
    EXPECT_EQ(said(),
              (QStringList{reply(QStringLiteral("playlist [trip.m3u]")), pass("Charlie.mp3")}));
    for (const char* step : c.steps)
        run(step);
    QStringList expected;
    for (const char* line : c.said)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(said(), expected);
    EXPECT_EQ(player.file, *c.playing ? path(QString::fromUtf8(c.playing)) : QString());
    EXPECT_EQ(player.playState, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Playlist, PlaylistSteps,
    ::testing::Values(
        PlaylistCase{"EachEndStartsTheNextAndTheLastStartsOver",
                     {"end", "end", "end"},
                     {"«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]",
                      "«¬» Quorvel Player ¬ playing [ Bravo.mp3 ]",
                      "«¬» Quorvel Player ¬ playing [ Charlie.mp3 ]"},
                     "Charlie.mp3",
                     player::PlayState::Playing},
        // Time alone moves nothing on: the clock no longer walks the playlist.
        PlaylistCase{
            "TimeAloneMovesNothing", {"wait 60"}, {}, "Charlie.mp3", player::PlayState::Playing},
        PlaylistCase{"PauseHoldsItResumeGoesOn",
                     {".pause", "wait 60", ".resume", "end"},
                     {"«¬» Quorvel Player ¬ Paused", "«¬» Quorvel Player ¬ Resumed",
                      "«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]"},
                     "Alpha.mp3",
                     player::PlayState::Playing},
        // Stopped, it is over: a song played again afterwards is followed by nothing.
        PlaylistCase{"StopEndsIt",
                     {".stop", "wait 60", ".resume", "end"},
                     {"«¬» Quorvel Player ¬ Stopped", "«¬» Quorvel Player ¬ Resumed"},
                     "Charlie.mp3",
                     player::PlayState::Stopped},
        PlaylistCase{"SeekNearTheEndThenTheNext",
                     {".seek 0:17", "end"},
                     {"«¬» Quorvel Player ¬ position: 00:17 / 00:20",
                      "«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]"},
                     "Alpha.mp3",
                     player::PlayState::Playing},
        // A repeating song never ends by itself: nothing cuts it.
        PlaylistCase{"RepeatKeepsTheSong",
                     {".rep", "wait 60"},
                     {"«¬» Quorvel Player ¬ repeat now enabled"},
                     "Charlie.mp3",
                     player::PlayState::Playing},
        PlaylistCase{"NextAndPrev",
                     {".next", "end", ".prev"},
                     {"«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]",
                      "«¬» Quorvel Player ¬ playing [ Bravo.mp3 ]",
                      "«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]"},
                     "Alpha.mp3",
                     player::PlayState::Playing},
        PlaylistCase{"TheQueueFirstThenThePlaylistGoesOn",
                     {".q dawn", "end", "end"},
                     {"«¬» Quorvel Player ¬ queued [Delta Dawn] (1 in queue)",
                      "«¬» Quorvel Player ¬ playing [Delta Dawn]",
                      "«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]"},
                     "Alpha.mp3",
                     player::PlayState::Playing},
        // A song chosen meanwhile plays to its end; then the playlist goes on.
        PlaylistCase{
            "ASongChosenMeanwhile",
            {".play delta b", "end"},
            {"«¬» Quorvel Player ¬ [Delta Blues]", "«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]"},
            "Alpha.mp3",
            player::PlayState::Playing},
        PlaylistCase{"WithoutRepeatItEndsAfterItsLastSong",
                     {".xplrep", "end", "end", "end", "wait 30"},
                     {"«¬» Quorvel Player ¬ playlist repeat now disabled",
                      "«¬» Quorvel Player ¬ playing [ Alpha.mp3 ]",
                      "«¬» Quorvel Player ¬ playing [ Bravo.mp3 ]",
                      "«¬» Quorvel Player ¬ [end of playlist]"},
                     "Bravo.mp3",
                     player::PlayState::Stopped}),
    [](const ::testing::TestParamInfo<PlaylistCase>& info) { return info.param.name; });

// A song ends, but another was opened before the news arrived: that one plays on.
TEST_F(PlaylistTest, AnEndThatArrivesLateCutsNothing) {
    type(QStringLiteral(".pl trip"));
    said();
    player.playState = player::PlayState::Stopped;
    player.endHandler();
    type(QStringLiteral(".play delta d"));
    QCoreApplication::processEvents();
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[Delta Dawn]"))});
    EXPECT_EQ(player.file, path(QStringLiteral("Delta Dawn.mp3")));
}

// ".pl" said while ".pa" waits ends ".pa"'s loop: one way of moving on at a time.
TEST_F(PlaylistTest, APlaylistStartedDuringPlayAllEndsIt) {
    time.at(time.now + 2, [this] { type(QStringLiteral(".pl trip")); });
    time.at(time.now + 300, [] { throw StopScript{}; });
    type(QStringLiteral(".pa")); // returns: no StopScript
    run("end");
    EXPECT_EQ(said(), (QStringList{pass("Alpha.mp3"), reply(QStringLiteral("playlist [trip.m3u]")),
                                   pass("Charlie.mp3"), pass("Alpha.mp3")}));
}

TEST_F(PlaylistTest, LeftOutEntriesAreCountedInOneLine) {
    QFile list(songs.filePath("trip.m3u"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(
        "C:\\Music\\Charlie.mp3\nhttp://radio.example/live\nmissing.mp3\n/elsewhere/x.mp3\n");
    list.close();
    type(QStringLiteral(".pl trip"));
    EXPECT_EQ(said(),
              (QStringList{reply(QStringLiteral("playlist [trip.m3u]")), pass("Charlie.mp3"),
                           reply(QStringLiteral("[3 entries left out]"))}));
    list.open(QIODevice::WriteOnly);
    list.write("Alpha.mp3\nmissing.mp3\n");
    list.close();
    type(QStringLiteral(".pl trip"));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("playlist [trip.m3u]")), pass("Alpha.mp3"),
                                   reply(QStringLiteral("[1 entry left out]"))}));
}

// On the real player and the null output (real-time pace), the next song starts as the last
// one ends: no gap of seconds, as when the clock walked the playlist.
TEST_F(CommandTest, RealSongsFollowEachOtherWithoutAGap) {
    for (const char* tool : {"sox", "lame"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing";
    const QString wav = songs.filePath("tone.wav");
    ASSERT_TRUE(testsupport::runProgram(
        "sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", "1.5", "sine", "440"}));
    for (const char* name : {"One.mp3", "Two.mp3", "Three.mp3"})
        ASSERT_TRUE(testsupport::runProgram("lame", {"--quiet", wav, songs.filePath(name)}));
    QFile list(songs.filePath("three.m3u"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("One.mp3\nTwo.mp3\nThree.mp3\n");
    list.close();
    File1.refresh();

    player::SongPlayer real(std::make_unique<player::NullOutput>());
    commands = std::make_unique<commands::ChatCommands>(commands::CommandDeps{
        real, File1, settings, form, end, roomPort, QStringLiteral("http://example.org/get")});
    const struct Gone {
        std::unique_ptr<commands::ChatCommands>& commands;
        ~Gone() { commands.reset(); } // before the player it uses
    } gone{commands};
    QList<qint64> startedAt; // when each song's "playing" line was said, in ms
    QList<double> lengths;
    QElapsedTimer clock;
    clock.start();
    type(QStringLiteral(".pl three"));
    while (startedAt.size() < 3 && clock.elapsed() < 30000) {
        QCoreApplication::processEvents();
        for (const QString& line : said())
            if (line.contains(QLatin1String("playing ["))) {
                startedAt << clock.elapsed();
                lengths << real.duration();
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(startedAt.size(), 3);
    for (int i = 1; i < 3; ++i) {
        const double gap = double(startedAt[i] - startedAt[i - 1]) / 1000 - lengths[i - 1];
        RecordProperty("gap_ms_after_song_" + std::to_string(i), int(gap * 1000));
        EXPECT_LT(gap, 0.3) << "after song " << i;
        EXPECT_GT(gap, -0.2) << "song " << i << " was cut";
    }
}

// ".q" with nothing playing starts the song at once; while a song plays or is paused it waits.
struct QueueCase {
    const char* before; // what the player is doing
    bool starts;
};

class QueueWhenIdle : public FiveSongTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueWhenIdle, StartsOnlyWhenNothingPlays) {
    const QString before = QString::fromUtf8(GetParam().before);
    if (before != QLatin1String("nothing opened")) {
        type(QStringLiteral(".play bravo"));
        if (before == QLatin1String("stopped"))
            type(QStringLiteral(".stop"));
        else if (before == QLatin1String("paused"))
            type(QStringLiteral(".pause"));
        else if (before == QLatin1String("ended"))
            player.finish();
        said();
    }
    type(QStringLiteral(".q alpha"));
    QStringList expected{reply(QStringLiteral("queued [Alpha] (1 in queue)"))};
    if (GetParam().starts)
        expected << reply(QStringLiteral("playing [Alpha]"));
    EXPECT_EQ(said(), expected);
    EXPECT_EQ(player.file == path(QStringLiteral("Alpha.mp3")), GetParam().starts);
    type(QStringLiteral(".q?"));
    EXPECT_EQ(said().value(0), GetParam().starts ? reply(QStringLiteral("[queue is empty]"))
                                                 : reply(QStringLiteral("1) [Alpha]")));
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueWhenIdle,
                         ::testing::Values(QueueCase{"nothing opened", true},
                                           QueueCase{"stopped", true}, QueueCase{"ended", true},
                                           QueueCase{"playing", false},
                                           QueueCase{"paused", false}));

// Our own lines for a number that picks nothing read alike.
TEST_F(PlaylistTest, InvalidNumbersAreWordedAlike) {
    QFile other(songs.filePath("trip two.m3u"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    File1.refresh();
    type(QStringLiteral(".pl trip"));
    said();
    for (const char* line : {".pl 9", ".unq 9", ".q delta", ".q 9"}) {
        type(QString::fromUtf8(line));
        if (QByteArray(line) != ".q delta")
            EXPECT_EQ(said().value(0), reply(QStringLiteral("[invalid number]"))) << line;
        said();
    }
}

} // namespace
