// Next, previous, the queue and shuffle while songs play in turn: over the whole folder
// (".pa") and over a given list of songs, as a playlist plays.
#include "commandfixture.h"

#include "commands/playback.h"
#include "commands/songpass.h"

#include <set>
#include <vector>

namespace {

// Helpers for scripting a running pass. ".pa" keeps the test inside type() for as long as it
// plays, so all later input has to be put on the clock beforehand, with times counted from the
// moment of scheduling.
class PassTest : public FiveSongTest {
  protected:
    // Says `line` at `when` seconds after now.
    void sayAt(double when, const char* line) {
        // Only the pointer is captured and the text is read when the time comes, so line must
        // still be valid then; string literals are.
        time.at(time.now + when, [this, line] { type(QString::fromUtf8(line)); });
    }
    void stopAt(double when) {
        // A pass starts over after its last song, so the exception is what gets the test out of
        // it. It passes up through the wait and ".pa" to the EXPECT_THROW.
        time.at(time.now + when, [] { throw StopScript{}; });
    }

    // Songs of a pass are announced by file name with spaces inside the brackets, queued ones by
    // title without them. The expected lists rely on this to tell who started a song.
    static QString pass(const char* name) {
        return reply(QStringLiteral("playing [ %1 ]").arg(QString::fromUtf8(name)));
    }
    static QString chosen(const char* name) {
        return reply(QStringLiteral("playing [%1]").arg(QString::fromUtf8(name)));
    }
};

TEST_F(PassTest, NextPrevAndTheQueueDuringPlayAll) {
    // At 14 s a song, the commands from 2 s to 8 s all cut in early. The ".prev" at 7 s starts
    // Bravo, whose wait ends at 21 s; the queued Alpha then plays until 35 s, and Charlie is still
    // playing at the stop at 40 s.
    player.durationValue = 10; // each song: 4 s, then 10 s
    sayAt(2, ".next");
    sayAt(3, ".next");
    sayAt(4, ".prev");
    sayAt(5, ".q dawn");
    sayAt(6, ".next");   // the queued song plays between two of the pass's
    sayAt(7, ".prev");   // back to the pass's song before it
    sayAt(8, ".q alpha");
    // The player's own end of a song does not cut in: the pass decides what follows.
    time.at(time.now + 9, [this] {
        player.finish();
        // The end of a song is delivered through the event queue, so it has to be processed here
        // to reach the pass during Bravo's wait.
        QCoreApplication::processEvents();
    });
    stopAt(40);
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    EXPECT_EQ(said(), QStringList({pass("Alpha.mp3"), pass("Bravo.mp3"), pass("Charlie.mp3"),
                                   pass("Bravo.mp3"), reply(QStringLiteral("queued [Delta Dawn] (1 in queue)")),
                                   chosen("Delta Dawn"), pass("Bravo.mp3"),
                                   reply(QStringLiteral("queued [Alpha] (1 in queue)")),
                                   // Bravo's wait ends: the queue first, then the pass goes on.
                                   chosen("Alpha"), pass("Charlie.mp3")}));
}

TEST_F(PassTest, PlayAllMovesOnWhenASongEndsShortOfItsStatedLength) {
    player.durationValue = 3600; // a damaged file that claims an hour
    time.at(time.now + 6, [this] {
        player.finishShortAt(6);
        QCoreApplication::processEvents();
    });
    stopAt(20);
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    // Bravo and Charlie keep the pass's own clock: 4 s, then their 6 s.
    EXPECT_EQ(said(), QStringList({pass("Alpha.mp3"), pass("Bravo.mp3"), pass("Charlie.mp3")}));
}

TEST_F(PassTest, PrevBeforeTheFirstIsTheLastAndNextAfterTheLastStartsAgain) {
    player.durationValue = 10;
    // From Alpha, the first of five, back to Delta Dawn, the last; ".next" then wraps to Alpha and
    // goes on to Bravo. The stop at 5 s comes before any song has run its 14 s.
    sayAt(1, ".prev");
    sayAt(2, ".next");
    sayAt(3, ".next");
    stopAt(5);
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    EXPECT_EQ(said(), QStringList({pass("Alpha.mp3"), pass("Delta Dawn.mp3"), pass("Alpha.mp3"),
                                   pass("Bravo.mp3")}));
}

TEST_F(PassTest, NextSkipsSongsThatNoLongerOpen) {
    player.durationValue = 10;
    // Both neighbours after Alpha are refused, so ".next" has to pass over two in a row to reach
    // Delta Blues, and ".prev" over the same two to return. Neither refused song is announced.
    player.refused << path(QStringLiteral("Bravo.mp3")) << path(QStringLiteral("Charlie.mp3"));
    sayAt(1, ".next");
    sayAt(2, ".prev");
    stopAt(4);
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    EXPECT_EQ(said(),
              QStringList({pass("Alpha.mp3"), pass("Delta Blues.mp3"), pass("Alpha.mp3")}));
}

// A pass over a given list, as a playlist starts one.
TEST_F(PassTest, NextPrevAndTheQueueDuringAPassOverAList) {
    commands::Playback playback(player, File1, roomPort);
    commands::SongPass songPass(player, playback, roomPort);
    player.durationValue = 10;
    time.at(time.now + 1, [&] { songPass.next(); });
    time.at(time.now + 2, [&] { songPass.previous(); });
    time.at(time.now + 3, [&] { playback.queue << QStringLiteral("Alpha.mp3"); });
    time.at(time.now + 4, [&] { songPass.next(); });
    time.at(time.now + 5, [&] { songPass.next(); });
    stopAt(6);
    EXPECT_THROW(songPass.play(QStringList{QStringLiteral("Delta Dawn.mp3"),
                                           QStringLiteral("Charlie.mp3"),
                                           QStringLiteral("Bravo.mp3")}),
                 StopScript);
    EXPECT_EQ(said(), QStringList({pass("Delta Dawn.mp3"), pass("Charlie.mp3"),
                                   pass("Delta Dawn.mp3"), chosen("Alpha"), pass("Charlie.mp3")}));
}

TEST_F(PassTest, OutsideAPassNextAndPrevSayNothingOfOne) {
    commands::Playback playback(player, File1, roomPort);
    commands::SongPass songPass(player, playback, roomPort);
    EXPECT_FALSE(songPass.active());
    EXPECT_FALSE(songPass.next());
    EXPECT_FALSE(songPass.previous());
    EXPECT_TRUE(said().isEmpty());
}

// Fractions spread over 0..1, different each draw.
void spreadDraws(ListedRandom& random, int count) {
    random.values.clear();
    std::uint32_t x = 12345;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which the sequence relies on, and the fixed start
        // makes each run draw the same values.
        x = x * 1103515245u + 12345u;
        // Takes 16 middle bits and divides by 65536, so a draw can be 0 but stays below 1. The
        // first is 56342 / 65536, about 0.86.
        random.values.push_back(float((x >> 8) & 0xFFFF) / 65536.0f);
    }
}

// The songs of each pass, in the order they played.
std::vector<QStringList> passesOf(const QStringList& lines, int size) {
    std::vector<QStringList> passes;
    // Only full groups are kept: 23 lines with size 5 give four passes and drop the last three
    // lines, since a pass cut off by the stop would lack songs.
    for (qsizetype i = 0; i + size <= lines.size(); i += size)
        passes.push_back(lines.mid(i, size));
    return passes;
}

TEST_F(PassTest, ShufflePlaysEverySongOncePerPassInChangingOrders) {
    spreadDraws(random, 200);
    player.durationValue = 0; // 4 s a song
    type(QStringLiteral(".shuffle"));
    // Reading the reply here also takes it out of said(), so that the later groups of five begin
    // with the first song.
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("shuffle now enabled"))});
    // 118 s: songs start at 0, 4, up to 116 s, which makes 30 songs.
    stopAt(6 * 5 * 4 - 2); // about six passes
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    const std::vector<QStringList> passes = passesOf(said(), 5);
    ASSERT_GE(passes.size(), 5u);
    const QStringList every{pass("Alpha.mp3"), pass("Bravo.mp3"), pass("Charlie.mp3"),
                            pass("Delta Blues.mp3"), pass("Delta Dawn.mp3")};
    std::set<QStringList> orders;
    for (const QStringList& p : passes) {
        QStringList sorted = p;
        sorted.sort();
        EXPECT_EQ(sorted, every) << p.join(u'|').toStdString();
        orders.insert(p);
    }
    EXPECT_GT(orders.size(), 1u);
}

TEST_F(PassTest, ShuffleSwitchedDuringAPassKeepsEachSongOnce) {
    spreadDraws(random, 200);
    player.durationValue = 0;
    // Counts from the client's own record, because said() hands out its lines once and the check
    // after the pass still needs them.
    const auto played = [this] {
        qsizetype n = 0;
        for (const QString& line : client->roomLines())
            n += line.contains(QStringLiteral("playing [ ")) ? 1 : 0;
        return n;
    };
    sayAt(5, ".shuffle"); // during the second song
    qsizetype playedBeforeUnshuffle = 0;
    // Songs start every 4 s, so by 25 s seven have been announced: five of the first pass and two
    // of the second. Three are left to come in list order.
    time.at(time.now + 25, [&] { // during the second pass
        playedBeforeUnshuffle = played();
        type(QStringLiteral(".xshuffle"));
    });
    stopAt(2 * 5 * 4 - 1);
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    QStringList songs;
    for (const QString& line : said())
        if (line.startsWith(reply(QStringLiteral("playing ["))))
            songs << line;
    ASSERT_GE(songs.size(), 10);
    songs = songs.mid(0, 10);
    ASSERT_GT(playedBeforeUnshuffle, 5);
    // Below 10, so that the rest is not empty; an empty list would pass the order check without
    // showing anything.
    ASSERT_LT(playedBeforeUnshuffle, 10);
    const QStringList every{pass("Alpha.mp3"), pass("Bravo.mp3"), pass("Charlie.mp3"),
                            pass("Delta Blues.mp3"), pass("Delta Dawn.mp3")};
    for (const QStringList& p : passesOf(songs, 5)) {
        QStringList sorted = p;
        sorted.sort();
        EXPECT_EQ(sorted, every) << p.join(u'|').toStdString();
    }
    // Back in list order for the rest of the second pass.
    const QStringList rest = songs.mid(playedBeforeUnshuffle);
    // Comparing the rest with its own sorted copy asks only for rising list order. The songs are
    // not named, since which ones are left depends on what the shuffle had already played.
    QStringList sortedRest = rest;
    std::sort(sortedRest.begin(), sortedRest.end(), [&](const QString& a, const QString& b) {
        return every.indexOf(a) < every.indexOf(b);
    });
    EXPECT_EQ(rest, sortedRest);
}

TEST_F(PassTest, ShuffleIsSaidLikeRepeat) {
    type(QStringLiteral(".shuffle"));
    type(QStringLiteral(".xshuffle"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("shuffle now enabled")),
                                   reply(QStringLiteral("shuffle now disabled"))}));
    EXPECT_FALSE(commands->shuffle());
}

} // namespace
