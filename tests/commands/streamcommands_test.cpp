// Addresses typed to .play and .q: taken or refused at once; what the player tells later (a
// failure, a radio's titles) said in the room, the titles paced.
#include "commandfixture.h"

#include "commands/titlepacing.h"

#include <QTest>

namespace {

using namespace std::chrono_literals;

// Adds settle() for tests that call the player's handlers themselves: finish(), fail() and
// titleHandler() only hand something over, and the reply or the next song is there to check once
// the event loop has run.
class StreamCommandsTest : public CommandTest {
  protected:
    // What the player's thread tells reaches the commands through the event loop.
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(StreamCommandsTest, AddressesPlayAndQueueAndOtherSchemesAreRefused) {
    // The name begins with "http" so that the search at the end has something to find; a check for
    // the bare word would take it for an address.
    addSongs({QStringLiteral("http song.mp3")});
    // The %20 must stay as typed: the reply and the player both get the address unchanged.
    const QString song = QStringLiteral("https://example.net/music/a%20song.mp3");
    type(QStringLiteral(".play ") + song);
    EXPECT_EQ(said(), QStringList{reply("[" + song + "]")});
    EXPECT_EQ(player.file, song);

    const QString radio = QStringLiteral("http://radio.example.net:8000/live.aac");
    // The song is still playing, so the radio waits in the queue and reaches the player only after
    // finish().
    type(QStringLiteral(".q ") + radio);
    EXPECT_EQ(said(), QStringList{reply("queued [" + radio + "] (1 in queue)")});
    type(QStringLiteral(".q?"));
    EXPECT_EQ(said(), QStringList{reply("1) [" + radio + "]")});
    player.finish();
    settle();
    EXPECT_EQ(player.file, radio);
    EXPECT_EQ(said(), QStringList{reply("playing [" + radio + "]")});

    // Forgets the plays above, so that the empty list checked after the loop speaks for the
    // refused addresses alone.
    player.calls.clear();
    // concat: has no // after its colon and is still refused as another scheme, not searched for
    // among the songs.
    for (const char* other : {"file:///etc/passwd", "concat:/etc/passwd|/etc/shadow",
                              "ftp://example.net/a.mp3"}) {
        SCOPED_TRACE(other);
        type(QStringLiteral(".play ") + other);
        EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[cannot play ") + other +
                                            ": only http:// and https:// addresses are played]")});
        type(QStringLiteral(".q ") + other);
        EXPECT_EQ(said().size(), 1);
    }
    EXPECT_EQ(player.calls, QStringList());
    // Text that merely holds "http" is a search as before.
    type(QStringLiteral(".play http song"));
    EXPECT_EQ(said(), QStringList{reply("[http song]")});
}

TEST_F(StreamCommandsTest, AFailureIsOneLineAndTheQueueGoesOn) {
    addSongs({QStringLiteral("next.mp3")});
    const QString dead = QStringLiteral("http://127.0.0.1:9/radio");
    type(QStringLiteral(".play ") + dead);
    // Queued while the dead address is still the current one; the said() below throws both replies
    // away, so the last check sees only what the failure brings.
    type(QStringLiteral(".q next"));
    said();
    player.fail(QStringLiteral("connection refused"));
    settle();
    EXPECT_EQ(said(), (QStringList{reply("[cannot play " + dead + ": connection refused]"),
                                   reply("playing [next]")}));
}

TEST_F(StreamCommandsTest, APlaylistsAddressesPlayInTurnAndOneThatFailsIsPassedOver) {
    addSongs({QStringLiteral("Alpha.mp3"), QStringLiteral("Bravo.mp3")});
    QFile list(QDir(songs.path()).filePath(QStringLiteral("mix.m3u")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("Alpha.mp3\nhttp://radio.example/live\nBravo.mp3\n");
    list.close();
    // The list was written straight into the songs folder, so the index has to be refreshed before
    // .pl can find it; close() comes first so that the bytes are on disk by then.
    File1.refresh();
    said();
    type(QStringLiteral(".pl mix"));
    player.finish();
    settle();
    EXPECT_EQ(player.file, "http://radio.example/live");
    // A failure moves the playlist on just as finish() did, with its own line said before the next
    // "playing".
    player.fail(QStringLiteral("connection refused"));
    settle();
    EXPECT_EQ(player.file, QDir(songs.path()).filePath(QStringLiteral("Bravo.mp3")));
    EXPECT_EQ(said(), (QStringList{reply("playlist [mix.m3u]"), reply("playing [ Alpha.mp3 ]"),
                                   reply("playing [ http://radio.example/live ]"),
                                   reply("[cannot play http://radio.example/live: connection "
                                         "refused]"),
                                   reply("playing [ Bravo.mp3 ]")}));
}

TEST_F(StreamCommandsTest, NowPlayingOnARadioTellsItsTitleAndHowLongItPlayed) {
    const QString radio = QStringLiteral("http://radio.example.net/live");
    type(QStringLiteral(".play ") + radio);
    said();
    player.live = true;
    // 75 seconds are shown as 01:15. With no title in the tags yet, the address stands in for it.
    player.positionValue = 75;
    type(QStringLiteral(".np"));
    EXPECT_EQ(said(), QStringList{reply("now playing [" + radio + "] 01:15")});
    player.songTags.title = QStringLiteral("Ärtist - Song");
    type(QStringLiteral(".np"));
    EXPECT_EQ(said(), QStringList{reply("now playing [Ärtist - Song] 01:15")});
    player.calls.clear();
    type(QStringLiteral(".seek 0:30"));
    EXPECT_EQ(said(), QStringList{reply("[a live stream has no places to seek to]")});
    EXPECT_EQ(player.calls, QStringList());
}

TEST_F(StreamCommandsTest, TitlesAreSaidAtMostOneInAFewSeconds) {
    type(QStringLiteral(".play http://radio.example.net/live"));
    said();
    player.titleHandler(QStringLiteral("One"));
    settle();
    EXPECT_EQ(said(), QStringList{reply("on air [One]")});
    // Two more at once: only the latter, once the gap is over.
    player.titleHandler(QStringLiteral("Two"));
    // "Three" takes the place of "Two", which is never said; both came within the gap that "One"
    // started.
    player.titleHandler(QStringLiteral("Three"));
    settle();
    EXPECT_EQ(said(), QStringList());
    // Must be longer than the gap the commands use. qWait() keeps the event loop running
    // meanwhile, which a plain sleep would not.
    QTest::qWait(5200);
    EXPECT_EQ(said(), QStringList{reply("on air [Three]")});
}

// The pacing itself, on a clock of the test's.
TEST(TitlePacing, OneTitleAGapTheLatestWaitingAndNoRepeats) {
    commands::TitlePacing p(5000ms);
    const commands::TitlePacing::Time t0{std::chrono::seconds(100)};
    EXPECT_EQ(p.heard("A", t0), "A");
    // Dropped although 6 s is past the gap. It does not restart the gap either: the calls below go
    // back to 1 s and 2 s, and the due time is still counted from "A" at t0.
    EXPECT_EQ(p.heard("A", t0 + 6s), std::nullopt); // the same again
    EXPECT_EQ(p.heard("B", t0 + 1s), std::nullopt);
    EXPECT_EQ(p.heard("C", t0 + 2s), std::nullopt);
    EXPECT_EQ(p.dueAt(), t0 + 5s);
    EXPECT_EQ(p.due(t0 + 4s), std::nullopt);
    // Handing out "C" empties the waiting place and starts a new gap at 5 s, so "D" at 6 s has to
    // wait.
    EXPECT_EQ(p.due(t0 + 5s), "C");
    EXPECT_EQ(p.dueAt(), std::nullopt);
    // Back to the one said last within the gap: nothing to say.
    EXPECT_EQ(p.heard("D", t0 + 6s), std::nullopt);
    // "C" is what the room saw last, so it also discards the waiting "D", and nothing is due at 10
    // s.
    EXPECT_EQ(p.heard("C", t0 + 7s), std::nullopt);
    EXPECT_EQ(p.due(t0 + 10s), std::nullopt);
    EXPECT_EQ(p.heard("E", t0 + 11s), "E");
    // Forgets both the last title and the gap: "E" is said again only 1 s after it was said
    // before.
    p.reset();
    EXPECT_EQ(p.heard("E", t0 + 12s), "E");
    EXPECT_EQ(p.heard("", t0 + 30s), std::nullopt);
}

} // namespace

namespace {

class RadioCommandsTest : public CommandTest {};

TEST_F(RadioCommandsTest, NamedStationsPlayAndAreListed) {
    type(QStringLiteral(".radio?"));
    EXPECT_EQ(said(), QStringList{reply("[no stations: add NAME=ADDRESS lines to the [radio] "
                                        "section of the settings file]")});
    settings.preset("radio", "jazz", "http://radio.example.net/jazz.aac");
    settings.preset("radio", "local", "file:///etc/passwd");
    // With a blank after it this is still the list command. It shows the presets added since the
    // first call, the unplayable address included; only playing refuses that one.
    type(QStringLiteral(".radio? "));
    EXPECT_EQ(said(), (QStringList{reply("[jazz] http://radio.example.net/jazz.aac"),
                                   reply("[local] file:///etc/passwd")}));
    // Station names match whatever their case, and the reply repeats the name as typed.
    type(QStringLiteral(".radio JAZZ"));
    EXPECT_EQ(said(), QStringList{reply("[JAZZ] http://radio.example.net/jazz.aac")});
    EXPECT_EQ(player.file, "http://radio.example.net/jazz.aac");
    player.calls.clear();
    type(QStringLiteral(".radio local"));
    EXPECT_EQ(said(), QStringList{reply("[cannot play local: only http:// and https:// "
                                        "addresses are played]")});
    type(QStringLiteral(".radio blues"));
    EXPECT_EQ(said(), QStringList{reply("[no station blues; .radio? lists them]")});
    EXPECT_EQ(player.calls, QStringList());
}

} // namespace
