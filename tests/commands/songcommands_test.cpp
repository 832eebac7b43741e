/*
 * Types song commands into the chat and checks three things after each: the lines said, the calls
 * the player got, and the offer of matches kept in the form. The songs are five files in a
 * temporary folder, addressed by their position in the list. A command runs to its end inside
 * type(), waiting on scripted time, so tests act in the middle of one through time.at() and leave
 * an endless ".pa" by throwing StopScript. Taking the lines with said() also clears them, which is
 * why some calls drop the result.
 */
#include "commandfixture.h"

namespace {

class SongTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The list order ignores case: Endless Love 0, Love Me Tender 1, love_song 2, Party 3,
        // Zebra 4. Tests count on these positions and on "love" matching exactly the first three.
        // One name holds ".mp3" twice and one has its extension in capitals.
        addSongs({QStringLiteral("Endless Love.mp3"), QStringLiteral("Love Me Tender.mp3"),
                  QStringLiteral("love_song.MP3"), QStringLiteral("Party.mp3 Mix.mp3"),
                  QStringLiteral("Zebra.mp3")});
    }

    // The five lines ".play love" must give: a heading, the three matches numbered from 0, and a
    // prompt whose upper bound is the number of matches less one.
    QStringList offer() const {
        return {reply(QStringLiteral("[multiple strings found]")),
                QStringLiteral("«¬» [0) Endless Love.mp3]"),
                QStringLiteral("«¬» [1) Love Me Tender.mp3]"),
                QStringLiteral("«¬» [2) love_song.MP3]"),
                reply(QStringLiteral("[type ''.play'' and 0 - 2 or ''.cancel'']"))};
    }
};

TEST_F(SongTest, OneMatchPlaysAndDropsEveryMp3FromTheName) {
    type(QStringLiteral(".play PARTY"));
    // The name is shortened only for the reply; the player still gets the full file name.
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[Party Mix]"))});
    EXPECT_EQ(player.calls,
              QStringList{QStringLiteral("open ") + path(QStringLiteral("Party.mp3 Mix.mp3"))});
    // A single match is played without an offer, so the next ".play" is a new search and not a
    // choice.
    EXPECT_TRUE(form.List2.isEmpty());
    EXPECT_FALSE(form.awaitingChoice);
}

TEST_F(SongTest, NoMatchSaysSo) {
    type(QStringLiteral(".play polka"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[no strings found]"))});
    EXPECT_TRUE(player.calls.isEmpty());
}

TEST_F(SongTest, SearchTextIsPlainText) {
    // None of these characters occurs in a song name. Read as a wildcard or a regular expression,
    // "*" or ".*" would match all five songs and bring up an offer instead.
    for (const char* text : {".play *", ".play ?", ".play [", ".play %", ".play \\", ".play .*"})
        type(QString::fromUtf8(text));
    const QStringList lines = said();
    EXPECT_EQ(lines.size(), 6);
    for (const QString& line : lines)
        EXPECT_EQ(line, reply(QStringLiteral("[no strings found]")));
}

TEST_F(SongTest, SeveralMatchesAreListedOneASecondThenOffered) {
    QList<double> times;
    QObject::connect(client.get(), &chatclient::ChatClient::roomLine,
                     [&](const QString&, const QString&) { times << time.now; });
    type(QStringLiteral(".play love"));
    EXPECT_EQ(said(), offer());
    EXPECT_TRUE(form.awaitingChoice);
    EXPECT_EQ(form.List2.size(), 3);
    // Index 0 is the heading, 1 to 3 are the songs and 4 is the prompt, so the two gaps checked
    // below lie between songs.
    ASSERT_EQ(times.size(), 5);
    EXPECT_GE(times[2] - times[1], 0.5);
    EXPECT_GE(times[3] - times[2], 0.5);
    EXPECT_TRUE(player.calls.isEmpty());
}

struct ChoiceCase {
    const char* line;
    // Otherwise the position in the offer of the three "love" songs.
    int match; // -1: the invalid-number reply
};

class ChoiceTest : public SongTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. 2.6 rounds to 3,
// which is past the last position. While an offer is open, ".play" takes its text as a choice, so
// "zebra" is refused and not searched for, and a bare ".play" is answered instead of ignored.
TEST_P(ChoiceTest, ChoosesByRoundedNumber) {
    type(QStringLiteral(".play love"));
    said();
    type(QString::fromUtf8(GetParam().line));
    const QStringList names{QStringLiteral("Endless Love.mp3"),
                            QStringLiteral("Love Me Tender.mp3"), QStringLiteral("love_song.MP3")};
    const QStringList bare{QStringLiteral("Endless Love"), QStringLiteral("Love Me Tender"),
                           QStringLiteral("love_song")};
    const int m = GetParam().match;
    if (m >= 0) {
        EXPECT_EQ(said(),
                  QStringList{reply(QStringLiteral("playing [") + bare[m] + QLatin1Char(']'))});
        EXPECT_EQ(player.file, path(names[m]));
        EXPECT_FALSE(form.awaitingChoice);
        EXPECT_TRUE(form.List2.isEmpty());
    } else {
        EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[invaled number]"))});
        // A bad number costs nothing: the offer stays whole, and the user can choose again from
        // the same numbers.
        EXPECT_TRUE(form.awaitingChoice);
        EXPECT_EQ(form.List2, names);
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, ChoiceTest,
                         ::testing::Values(ChoiceCase{".play 0", 0}, ChoiceCase{".play 1.5", 2},
                                           ChoiceCase{".play 2.5", 2}, ChoiceCase{".play 0.5", 0},
                                           ChoiceCase{".play  1 ", 1}, ChoiceCase{".play 3", -1},
                                           ChoiceCase{".play -1", -1}, ChoiceCase{".play two", -1},
                                           ChoiceCase{".play ", -1}, ChoiceCase{".play", -1},
                                           ChoiceCase{".play zebra", -1},
                                           ChoiceCase{".play 99999999999", -1},
                                           ChoiceCase{".play 2.6", -1}));

TEST_F(SongTest, RefusedChoiceKeepsTheOffer) {
    type(QStringLiteral(".play love"));
    said();
    // The fake player goes by full path. A song that will not open gets the same reply as a bad
    // number, and the offer stays open for the next choice.
    player.refused << path(QStringLiteral("Endless Love.mp3"));
    type(QStringLiteral(".play 0"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[invaled number]"))});
    EXPECT_TRUE(form.awaitingChoice);
    type(QStringLiteral(".play 1"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("playing [Love Me Tender]"))});
}

TEST_F(SongTest, CancelOnceThenNothing) {
    type(QStringLiteral(".play love"));
    said();
    type(QStringLiteral(".cancel"));
    // With no offer left, the second cancel says nothing, so a single line is expected for the
    // two.
    type(QStringLiteral(".cancel"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[multiple strings cancelled]"))});
    EXPECT_FALSE(form.awaitingChoice);
    EXPECT_TRUE(form.List2.isEmpty());
    type(QStringLiteral(".play zebra")); // searching again after the cancel
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[Zebra]"))});
}

TEST_F(SongTest, EmptySearchTextMatchesEverySongAndPlayAloneIsIgnored) {
    // Without a blank there is no search text, and with no offer open the command is dropped. With
    // the blank the text is empty, which is part of every name, so all five songs are offered.
    type(QStringLiteral(".play"));
    EXPECT_TRUE(said().isEmpty());
    type(QStringLiteral(".play "));
    EXPECT_EQ(form.List2.size(), 5);
    EXPECT_TRUE(form.awaitingChoice);
}

TEST_F(SongTest, SecondBlankBelongsToTheSearchText) {
    // One blank ends the command word and the next is searched for. " tender" is found inside Love
    // Me Tender; " love" is found only in Endless Love, because the other two names begin with the
    // word and have no blank before it.
    type(QStringLiteral(".play  tender"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[Love Me Tender]"))});
    type(QStringLiteral(".play  love"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[Endless Love]"))});
}

TEST_F(SongTest, SearchDuringAListingAppendsToTheSameOffer) {
    // Half a second in, the outer listing is still waiting between its lines and no choice is
    // expected yet, so the nested ".play zebra" is a search. It adds Zebra after the three love
    // songs, which makes the prompt's range 0 to 3.
    time.at(time.now + 0.5, [this] { type(QStringLiteral(".play zebra")); });
    type(QStringLiteral(".play love"));
    const QStringList lines = said();
    // The nested search lists the combined offer and prompts; the outer one prompts again.
    EXPECT_EQ(lines.last(), reply(QStringLiteral("[type ''.play'' and 0 - 3 or ''.cancel'']")));
    EXPECT_EQ(form.List2.size(), 4);
    EXPECT_EQ(form.List2.last(), QStringLiteral("Zebra.mp3"));
}

TEST_F(SongTest, ChoiceMadeDuringTheListingEndsItWithoutAPrompt) {
    // A nested search lists the combined offer, and a choice follows before the outer
    // listing goes on: the outer one finds the offer settled and stops.
    time.at(time.now + 0.3, [this] {
        type(QStringLiteral(".play zebra"));
        // The nested search has prompted by now, so this is a choice. Position 0 is still Endless
        // Love, since new matches go to the end of the offer.
        type(QStringLiteral(".play 0"));
    });
    type(QStringLiteral(".play love"));
    const QStringList lines = said();
    // The choice's reply being last shows that the outer listing added neither songs nor a prompt
    // after it.
    EXPECT_EQ(lines.last(), reply(QStringLiteral("playing [Endless Love]")));
    EXPECT_FALSE(form.awaitingChoice);
    EXPECT_TRUE(form.List2.isEmpty());
}

TEST_F(SongTest, RandomSongSelectsPlaysAndKeepsTheExtension) {
    random.values = {0.5f}; // 5 songs: RandomOneTo gives 3, position 2
    type(QStringLiteral(".rand"));
    EXPECT_EQ(File1.selectedIndex(), 2);
    // ".rand" opens the song and then starts it with a separate call, whereas ".play" and ".ran"
    // only open it.
    EXPECT_EQ(player.calls,
              QStringList({QStringLiteral("open ") + path(QStringLiteral("love_song.MP3")),
                           QStringLiteral("play")}));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("Playing [love_song.MP3]"))});
    EXPECT_EQ(random.reseeds, 1);
}

TEST_F(SongTest, RandomSongOnAnEmptyFolderStillAnswers) {
    QTemporaryDir empty;
    // An empty folder is still accepted. With nothing to pick, the reply has empty brackets and
    // the selection is -1, for none.
    ASSERT_TRUE(File1.setFolder(empty.path()));
    type(QStringLiteral(".rand"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("Playing []"))});
    EXPECT_EQ(File1.selectedIndex(), -1);
}

// A pick that does not open gives way to another song, so that what is said to play plays;
// when none opens, that is said instead. Table: the refused songs, the command, the reply and
// the song that plays ("" for none).
TEST_F(SongTest, RandomPicksSkipSongsThatDoNotOpen) {
    // In the last row Party and Zebra would open, yet ".ran love" gives up: the replacement comes
    // from the matches, not from the whole list. When nothing opens, the reply names the first
    // pick, love_song.
    const struct {
        const char* line;
        float draw; // the first pick: love_song.MP3
        QStringList refused;
        const char* reply;
        const char* plays;
    } cases[] = {
        {".rand", 0.5f,
         {"love_song.MP3", "Endless Love.mp3", "Zebra.mp3", "Party.mp3 Mix.mp3"},
         "«¬» Quorvel Player ¬ Playing [Love Me Tender.mp3]",
         "Love Me Tender.mp3"},
        {".rand", 0.5f,
         {"Endless Love.mp3", "Love Me Tender.mp3", "love_song.MP3", "Party.mp3 Mix.mp3",
          "Zebra.mp3"},
         "«¬» Quorvel Player ¬ [cannot play love_song]",
         ""},
        {".ran love", 0.99f, {"love_song.MP3", "Endless Love.mp3"}, "random - love me tender",
         "Love Me Tender.mp3"},
        {".ran love", 0.99f,
         {"love_song.MP3", "Endless Love.mp3", "Love Me Tender.mp3"},
         "«¬» Quorvel Player ¬ [cannot play love_song]",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The rows share one player and one random source, so the calls, the file, the refusals
        // and the place in the drawn values are reset before each.
        player.calls.clear();
        player.file.clear();
        player.refused.clear();
        for (const QString& name : c.refused)
            player.refused << path(name);
        random.values = {c.draw};
        random.used = 0;
        type(QString::fromUtf8(c.line));
        EXPECT_EQ(said(), QStringList{QString::fromUtf8(c.reply)});
        const QString plays = QString::fromUtf8(c.plays);
        EXPECT_EQ(player.file, plays.isEmpty() ? QString() : path(plays));
        // ".rand" also moves the selection to the song that opened in the end and calls play once;
        // after a ".ran" neither is checked.
        if (QLatin1String(c.line) == QLatin1String(".rand")) {
            if (!plays.isEmpty())
                EXPECT_EQ(File1.selectedName(), plays);
            EXPECT_EQ(player.calls.count(QStringLiteral("play")), plays.isEmpty() ? 0 : 1);
        }
    }
}

// An empty reply means that nothing is said, an empty `opened` that the player is not called at
// all.
struct RanCase {
    const char* line;
    float draw;
    const char* reply;
    const char* opened;
};

class RanTest : public SongTest, public ::testing::WithParamInterface<RanCase> {};

TEST_P(RanTest, PicksAmongMatches) {
    random.values = {GetParam().draw};
    type(QString::fromUtf8(GetParam().line));
    const QString expected = QString::fromUtf8(GetParam().reply);
    EXPECT_EQ(said(), expected.isEmpty() ? QStringList() : QStringList{expected});
    const QString opened = QString::fromUtf8(GetParam().opened);
    if (opened.isEmpty())
        EXPECT_TRUE(player.calls.isEmpty());
    else
        EXPECT_EQ(player.calls, QStringList{QStringLiteral("open ") + path(opened)});
}

// With three matches a draw of 0 takes the first and 0.99 the last. Blanks round the text are
// ignored in the search, but the "not found" reply repeats them, in lower case. These replies
// carry no prefix.
INSTANTIATE_TEST_SUITE_P(
    Texts, RanTest,
    ::testing::Values(RanCase{".ran", 0, "", ""}, RanCase{".ran .ran", 0, "", ""},
                      RanCase{".ran zeb", 0, "random - zebra", "Zebra.mp3"},
                      RanCase{".ran   ZEB  ", 0, "random - zebra", "Zebra.mp3"},
                      RanCase{".ran party", 0, "random - party mix", "Party.mp3 Mix.mp3"},
                      RanCase{".ran love", 0.99f, "random - love_song", "love_song.MP3"},
                      RanCase{".ran love", 0.0f, "random - endless love", "Endless Love.mp3"},
                      RanCase{".ran tender", 0, "random - love me tender", "Love Me Tender.mp3"},
                      RanCase{".ran  Polka Dots ", 0, "not found  polka dots ", ""}));

// The matches of one ".ran" are gone before the next: with them, "zeb" would draw among
// the love songs too.
TEST_F(SongTest, EachRanDrawsAmongItsOwnMatchesOnly) {
    // The second draw is 0 on purpose: it takes the first match, which would be Endless Love if
    // the love songs were still in the list.
    random.values = {0.99f, 0.0f};
    type(QStringLiteral(".ran love"));
    type(QStringLiteral(".ran zeb"));
    EXPECT_EQ(said(), QStringList({QStringLiteral("random - love_song"),
                                   QStringLiteral("random - zebra")}));
}

TEST_F(SongTest, PlayAllGoesRoundAndRoundUntilStopped) {
    player.durationValue = 10.4; // waits 4 s, then 10 s per song
    int opens = 0;
    // Each song takes 14 s, so the sixth opens at 70 s and the seventh would at 84 s. Stopping at
    // 77 s falls clearly between them.
    time.at(time.now + 5 * 14 + 7, [] { throw StopScript{}; });
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    for (const QString& c : player.calls)
        opens += c.startsWith(QStringLiteral("open ")) ? 1 : 0;
    EXPECT_EQ(opens, 6); // five songs, then the first again
    const QStringList lines = said();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], reply(QStringLiteral("playing [ Endless Love.mp3 ]")));
    EXPECT_EQ(lines[3], reply(QStringLiteral("playing [ Party.mp3 Mix.mp3 ]")));
    EXPECT_EQ(lines[5], lines[0]);
}

TEST_F(SongTest, CommandDuringPlayAllRunsAtOnce) {
    // Two seconds in, ".pa" is still in its first wait of 4 s. The command runs inside that wait,
    // so its reply comes before any second song.
    time.at(time.now + 2, [this] { type(QStringLiteral(".pause")); });
    time.at(time.now + 3, [] { throw StopScript{}; });
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("playing [ Endless Love.mp3 ]")),
                                   reply(QStringLiteral("Paused"))}));
}

TEST_F(SongTest, PlayAllSkipsRefusedSongsQuietlyAndEndsWhenNoneCanPlay) {
    player.refused << path(QStringLiteral("Love Me Tender.mp3"));
    // Leaves time to reach the second song that opens. The refused one between them gets no line,
    // so love_song follows Endless Love directly.
    time.at(time.now + 9, [] { throw StopScript{}; });
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    const QStringList lines = said();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], reply(QStringLiteral("playing [ Endless Love.mp3 ]")));
    EXPECT_EQ(lines[1], reply(QStringLiteral("playing [ love_song.MP3 ]")));

    // A round in which no song opens ends the pass, so type() returns here without a StopScript;
    // otherwise the loop would never end.
    player.refuseAll = true;
    type(QStringLiteral(".pa")); // returns: nothing could be played
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[nothing playable]"))});
    // ".play" and ".ran" still name the song they could not play.
    type(QStringLiteral(".play zebra"));
    type(QStringLiteral(".ran zebra"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("[cannot play Zebra]")),
                                   reply(QStringLiteral("[cannot play Zebra]"))}));
}

TEST_F(SongTest, PlayAllFollowsAShrinkingList) {
    // With no duration each song takes just the 4 s wait.
    player.durationValue = 0;
    time.at(time.now + 1, [this] {
        QDir(songs.path()).remove(QStringLiteral("Zebra.mp3"));
        QDir(songs.path()).remove(QStringLiteral("Party.mp3 Mix.mp3"));
        type(QStringLiteral(".refdir"));
    });
    // Three songs are left, so they start at 0, 4 and 8 s and the first returns at 12 s, before
    // the stop at 18 s. The checks begin at index 2 because the ".refdir" typed at 1 s is answered
    // after the first song's line.
    time.at(time.now + 4 * 4 + 2, [] { throw StopScript{}; });
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    const QStringList lines = said();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[2], reply(QStringLiteral("playing [ Love Me Tender.mp3 ]")));
    EXPECT_EQ(lines[3], reply(QStringLiteral("playing [ love_song.MP3 ]")));
    EXPECT_EQ(lines[4], reply(QStringLiteral("playing [ Endless Love.mp3 ]"))); // next pass
}

TEST_F(SongTest, SecondPlayAllTakesOver) {
    player.durationValue = 0;
    time.at(time.now + 1, [this] {
        // Puts the selection back on the first song, so that both passes begin with Endless Love
        // and the first two lines are equal.
        File1.setSelectedIndex(0);
        type(QStringLiteral(".pa"));
    });
    // The inner pass starts at 1 s and opens its next songs at 5, 9 and 13 s, so the stop at 14 s
    // leaves well over the three lines needed.
    time.at(time.now + 4 * 3 + 2, [] { throw StopScript{}; });
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    const QStringList lines = said();
    // The first ".pa" never goes on to its second song: the inner one starts over.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[2], reply(QStringLiteral("playing [ Love Me Tender.mp3 ]")));
}

TEST_F(SongTest, DeletedSongFailsWithoutEndingAnything) {
    // The folder is not read again, so the search still finds the name in the list and the failure
    // comes from opening it.
    QDir(songs.path()).remove(QStringLiteral("Zebra.mp3"));
    player.refused << path(QStringLiteral("Zebra.mp3"));
    type(QStringLiteral(".play zebra"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[cannot play Zebra]"))});
    EXPECT_EQ(end.ends, 0);
}

TEST_F(SongTest, ChoiceAfterDirJoinsTheNewFolder) {
    type(QStringLiteral(".play love"));
    QTemporaryDir other;
    // The offer outlives the change of folder and holds bare names, not paths. The path is put
    // together when the choice is made, here with a folder that has no such file; the fake player
    // opens it all the same.
    type(QStringLiteral(".dir ") + other.path());
    said();
    type(QStringLiteral(".play 1"));
    EXPECT_EQ(player.file, other.path() + QStringLiteral("/Love Me Tender.mp3"));
}

} // namespace
