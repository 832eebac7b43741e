// Next, previous, the queue and what plays now, step by step outside a pass.
#include "commandfixture.h"

#include <vector>

namespace {

// Types chat commands and checks three things against each other: the lines the room says back,
// the song the test player has open, and the queue as ".q?" lists it. Replies are read with
// said(), which hands over what was said since the last read, so a bare said() throws away the
// setup's lines before the part under test. StepByStep carries one player, queue and history
// through its whole table, while the other tests set up their own. The parameterised ones write
// position, length and state straight into the player after a song is opened, then check how a
// command reports or changes them.
class QueueTest : public FiveSongTest {
  protected:
    // The song that plays ends by itself; the news reaches the commands through the event loop.
    void songEnds() {
        player.finish();
        // Without this the queued end would still be undelivered when the test reads said(), and
        // the next song would seem never to start.
        QCoreApplication::processEvents();
    }
};

// Empty replies mean the step must say nothing. The queue holds bare titles, and the test adds the
// numbers.
struct Step {
    const char* line; // "end": the song ends by itself
    std::vector<const char*> replies;
    const char* playing;              // the song open afterwards; "" for none
    std::vector<const char*> queue;   // as ".q?" lists it afterwards
};

// Each step's replies, the song that plays after it and the queue as ".q?" then tells it.
TEST_F(QueueTest, StepByStep) {
    // The order matters, as a step builds on what earlier ones left. ".q 2" misses the offer 0 - 1
    // but leaves it open, so the first ".q 1" picks Delta Dawn; that uses the offer up, and the
    // same line again is a search for "1". The history then reads Alpha, Bravo, Charlie, Alpha, so
    // three ".prev" reach the first Alpha and a fourth finds nothing. Delta Dawn is last in the
    // folder, so ".next" after it goes round to Alpha.
    const Step steps[] = {
        {".np", {"[nothing playing]"}, "", {}},
        {".prev", {"[nothing played before]"}, "", {}},
        {".next", {"playing [Alpha]"}, "Alpha.mp3", {}},
        {".next", {"playing [Bravo]"}, "Bravo.mp3", {}},
        {".q char", {"queued [Charlie] (1 in queue)"}, "Bravo.mp3", {"Charlie"}},
        {".q delta",
         {"[multiple strings found]", "\x01[0) Delta Blues.mp3]", "\x01[1) Delta Dawn.mp3]",
          "[type ''.q'' and 0 - 1 or ''.cancel'']"},
         "Bravo.mp3",
         {"Charlie"}},
        {".q 2", {"[invalid number]"}, "Bravo.mp3", {"Charlie"}},
        {".q 1", {"queued [Delta Dawn] (2 in queue)"}, "Bravo.mp3", {"Charlie", "Delta Dawn"}},
        {".q 1", {"[no strings found]"}, "Bravo.mp3", {"Charlie", "Delta Dawn"}},
        {".q", {}, "Bravo.mp3", {"Charlie", "Delta Dawn"}},
        {".q ALPHA", {"queued [Alpha] (3 in queue)"}, "Bravo.mp3",
         {"Charlie", "Delta Dawn", "Alpha"}},
        {".unq 2", {"unqueued [Delta Dawn] (2 in queue)"}, "Bravo.mp3", {"Charlie", "Alpha"}},
        {".unq 3", {"[invalid number]"}, "Bravo.mp3", {"Charlie", "Alpha"}},
        {".unq", {"[invalid number]"}, "Bravo.mp3", {"Charlie", "Alpha"}},
        {".next", {"playing [Charlie]"}, "Charlie.mp3", {"Alpha"}},
        {"end", {"playing [Alpha]"}, "Alpha.mp3", {}},
        {"end", {}, "Alpha.mp3", {}}, // an empty queue: it stays stopped
        {".prev", {"playing [Charlie]"}, "Charlie.mp3", {}},
        {".prev", {"playing [Bravo]"}, "Bravo.mp3", {}},
        {".prev", {"playing [Alpha]"}, "Alpha.mp3", {}},
        {".prev", {"[nothing played before]"}, "Alpha.mp3", {}},
        {".play dawn", {"[Delta Dawn]"}, "Delta Dawn.mp3", {}},
        {".next", {"playing [Alpha]"}, "Alpha.mp3", {}}, // round to the first
        {".prev", {"playing [Delta Dawn]"}, "Delta Dawn.mp3", {}},
        {".q bravo", {"queued [Bravo] (1 in queue)"}, "Delta Dawn.mp3", {"Bravo"}},
        {".q bravo", {"queued [Bravo] (2 in queue)"}, "Delta Dawn.mp3", {"Bravo", "Bravo"}},
        {".xq", {"queue emptied"}, "Delta Dawn.mp3", {}},
        {"end", {}, "Delta Dawn.mp3", {}},
    };
    for (const Step& step : steps) {
        const QString line = QString::fromUtf8(step.line);
        // The steps share the same checks, so a failure needs the typed line to tell which step it
        // was.
        SCOPED_TRACE(line.toStdString());
        if (line == QLatin1String("end"))
            songEnds();
        else
            type(line);
        QStringList expected;
        for (const char* r : step.replies) {
            // The marker can stand right before "[" in the table because "[" is no hex digit and
            // so ends the \x01 escape.
            const QString text = QString::fromUtf8(r);
            // \x01 marks a listing line, which has the short prefix only.
            expected << (text.startsWith(QChar(1)) ? QStringLiteral("«¬» ") + text.mid(1)
                                                   : reply(text));
        }
        EXPECT_EQ(said(), expected);
        const QString playing = QString::fromUtf8(step.playing);
        // The file stays set after a song ends, which is why an "end" step with an empty queue
        // still names the song that stopped.
        EXPECT_EQ(player.file, playing.isEmpty() ? QString() : path(playing));
        // Typed only after the step's own replies were read, so the two don't mix. It also runs
        // between ".q delta" and ".q 1", so listing the queue must not drop an open offer.
        type(QStringLiteral(".q?"));
        QStringList listed;
        // Queue places count from 1, unlike offers, which count from 0: ".unq 2" takes out the
        // second song.
        for (qsizetype i = 0; i < qsizetype(step.queue.size()); ++i)
            listed << reply(QStringLiteral("%1) [%2]").arg(i + 1).arg(QString::fromUtf8(step.queue[std::size_t(i)])));
        if (listed.isEmpty())
            listed << reply(QStringLiteral("[queue is empty]"));
        EXPECT_EQ(said(), listed);
    }
}

TEST_F(QueueTest, SongsThatNoLongerOpenAreSkippedWithTheUsualLine) {
    type(QStringLiteral(".play dawn")); // a song plays, so the queue waits
    type(QStringLiteral(".q bravo"));
    type(QStringLiteral(".q charlie"));
    type(QStringLiteral(".q alpha"));
    said();
    QDir(songs.path()).remove(QStringLiteral("Bravo.mp3"));
    player.refused << path(QStringLiteral("Bravo.mp3"));
    // One ".next" has to get past Bravo and go on to Charlie, with a line for the song it skipped.
    type(QStringLiteral(".next"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("[cannot play Bravo]")),
                                   reply(QStringLiteral("playing [Charlie]"))}));
    // Alpha is now the last one queued, so when Charlie ends there is nothing to fall back on.
    player.refused << path(QStringLiteral("Alpha.mp3"));
    songEnds();
    // The queue ran dry: the song stays stopped, as one without a queue does.
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[cannot play Alpha]"))});
    EXPECT_EQ(player.file, path(QStringLiteral("Charlie.mp3")));
    EXPECT_EQ(player.playState, player::PlayState::Stopped);
}

TEST_F(QueueTest, ListShowsTenAndCountsTheRest) {
    type(QStringLiteral(".play dawn")); // a song plays, so the queue waits
    for (int i = 0; i < 13; ++i)
        type(QStringLiteral(".q alpha"));
    said();
    type(QStringLiteral(".q?"));
    const QStringList lines = said();
    // An assertion that stops the test, since the lines below index up to 10. Of 13 queued songs
    // ten are listed, and one more line counts the other 3.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], reply(QStringLiteral("1) [Alpha]")));
    EXPECT_EQ(lines[9], reply(QStringLiteral("10) [Alpha]")));
    EXPECT_EQ(lines[10], reply(QStringLiteral("and 3 more")));
}

TEST_F(QueueTest, CancelDropsTheQueueOfferAndLeavesPlayAlone) {
    type(QStringLiteral(".q delta"));
    said();
    type(QStringLiteral(".cancel"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[multiple strings cancelled]"))});
    // Were the offer still open, 0 would pick Delta Blues.
    type(QStringLiteral(".q 0")); // no offer any more: a search for "0"
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[no strings found]"))});
    EXPECT_FALSE(form.awaitingChoice);
}

TEST_F(QueueTest, RememberedSongsAreTheLastFifty) {
    // Alternating two songs means no song directly follows itself. Sixty plays are ten more than
    // are remembered.
    for (int i = 0; i < 60; ++i)
        type(i % 2 ? QStringLiteral(".play alpha") : QStringLiteral(".play bravo"));
    said();
    int back = 0;
    // The loop ends only on the reply that nothing came before, so the count is the number of
    // steps that really went back.
    for (;;) {
        type(QStringLiteral(".prev"));
        if (said() == QStringList{reply(QStringLiteral("[nothing played before]"))})
            break;
        ++back;
    }
    EXPECT_EQ(back, 49); // the fifty remembered include the one that played
}

struct NowCase {
    player::PlayState state;
    double position;
    double duration;
    const char* reply;
};

class NowPlayingTest : public QueueTest, public ::testing::WithParamInterface<NowCase> {};

TEST_P(NowPlayingTest, TitlePositionLengthAndState) {
    type(QStringLiteral(".play blues"));
    said();
    player.playState = GetParam().state;
    player.positionValue = GetParam().position;
    player.durationValue = GetParam().duration;
    type(QStringLiteral(".np"));
    EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(GetParam().reply))});
}

// Position is cut down to whole seconds, length is rounded: 83.9 gives 01:23, while 225.5 gives
// 03:46 and 59.5 gives 01:00. Minutes run on past 59 without an hours field, so 7545 s is 125:45.
INSTANTIATE_TEST_SUITE_P(
    States, NowPlayingTest,
    ::testing::Values(
        NowCase{player::PlayState::Playing, 83.9, 225.5, "now playing [Delta Blues] 01:23 / 03:46"},
        NowCase{player::PlayState::Paused, 0.4, 59.5, "paused [Delta Blues] 00:00 / 01:00"},
        NowCase{player::PlayState::Stopped, 0, 7545, "stopped [Delta Blues] 00:00 / 125:45"},
        NowCase{player::PlayState::Playing, 0, 0, "now playing [Delta Blues] 00:00 / 00:00"}));

TEST_F(QueueTest, NowPlayingNamesTheTaggedTitle) {
    type(QStringLiteral(".play blues"));
    said();
    // With a title in the tags, the reply uses it in place of the name taken from the file, Delta
    // Blues.
    player.songTags.title = QStringLiteral("Crossroad Blues (take 2)");
    player.playState = player::PlayState::Playing;
    player.positionValue = 61;
    player.durationValue = 120;
    type(QStringLiteral(".np"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral(
                          "now playing [Crossroad Blues (take 2)] 01:01 / 02:00"))});
}

TEST_F(QueueTest, NowPlayingCutsALongTitleToOneLine) {
    type(QStringLiteral(".play blues"));
    said();
    player.songTags.title = QString(1024, u'x');
    player.playState = player::PlayState::Playing;
    player.durationValue = 120;
    type(QStringLiteral(".np"));
    // 199 characters and the ellipsis make 200 in all, cut from a title of 1024.
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("now playing [") + QString(199, u'x') +
                                        QStringLiteral("…] 00:00 / 02:00"))});
}

struct SeekCase {
    const char* line;
    double before;
    const char* reply;
    double after; // -1: no seek made
};

class SeekTest : public QueueTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, JumpsWithinTheSongClamped) {
    type(QStringLiteral(".play charlie"));
    said();
    // The odd 0.4 tells the real end from the shown one: a seek past the end must land on 180.4,
    // though the reply reads 03:00.
    player.durationValue = 180.4;
    player.positionValue = GetParam().before;
    type(QString::fromUtf8(GetParam().line));
    EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(GetParam().reply))});
    // A line that can't be read as a place must not reach the player at all, not even as a seek to
    // where it already is.
    if (GetParam().after < 0) {
        EXPECT_EQ(player.seeks, 0u);
    } else {
        EXPECT_EQ(player.seeks, 1u);
        // The player gets the fraction that the reply leaves out: "0:05.5" seeks to 5.5 and shows
        // 00:05.
        EXPECT_DOUBLE_EQ(player.positionValue, GetParam().after);
    }
}

// A sign makes the number relative to the position before: 90 + 20 is 110, shown as 01:50, and 90
// - 200 is held at 0. Without a sign it is a place in the song, as M:SS or plain seconds. Seconds
// above 59 are taken too, so 9:99 lies past the end and is held at 180.4. Spaces around the place
// don't matter, but a second colon or a double sign brings the hint.
INSTANTIATE_TEST_SUITE_P(
    Places, SeekTest,
    ::testing::Values(SeekCase{".seek 1:30", 10, "position: 01:30 / 03:00", 90},
                      SeekCase{".seek 0:05.5", 10, "position: 00:05 / 03:00", 5.5},
                      SeekCase{".seek 75", 10, "position: 01:15 / 03:00", 75},
                      SeekCase{".seek +20", 90, "position: 01:50 / 03:00", 110},
                      SeekCase{".seek -15", 90, "position: 01:15 / 03:00", 75},
                      SeekCase{".seek -200", 90, "position: 00:00 / 03:00", 0},
                      SeekCase{".seek +1000", 90, "position: 03:00 / 03:00", 180.4},
                      SeekCase{".seek 9:99", 90, "position: 03:00 / 03:00", 180.4},
                      SeekCase{".seek  2:00 ", 0, "position: 02:00 / 03:00", 120},
                      SeekCase{".seek", 0, "[type ''.seek'' and M:SS, +S or -S]", -1},
                      SeekCase{".seek ", 0, "[type ''.seek'' and M:SS, +S or -S]", -1},
                      SeekCase{".seek soon", 0, "[type ''.seek'' and M:SS, +S or -S]", -1},
                      SeekCase{".seek 1:2:3", 0, "[type ''.seek'' and M:SS, +S or -S]", -1},
                      SeekCase{".seek +-5", 0, "[type ''.seek'' and M:SS, +S or -S]", -1}));

TEST_F(QueueTest, SeekWithNothingOpenSaysSo) {
    // The place is well formed, so the reply comes from there being no open song and not from the
    // format check.
    type(QStringLiteral(".seek 1:00"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[nothing playing]"))});
    EXPECT_EQ(player.seeks, 0u);
}

} // namespace
