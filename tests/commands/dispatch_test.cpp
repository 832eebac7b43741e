/*
 * Checks whose lines the dispatcher obeys and which command a word selects. The gate tests use
 * .pause because it shows in two places, as a reply in the room and as a call on the player. The
 * sender is compared with the name signed on now, or, when the caller passes one, with the name
 * signed on when the line was said; either way somebody must be signed on now. The word tests then
 * check that a command runs on its whole word and not on a prefix.
 */
#include "commandfixture.h"

namespace {

struct GateCase {
    const char* sender;
    const char* line;
    bool obeyed;
};

// Each case gets a fresh fixture, so no reply or player call carries over from the case before.
class GateTest : public CommandTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, OnlyTheSignedOnUsersDotLinesAreCommands) {
    const GateCase& c = GetParam();
    commands->Chat1_ChatMsg(QString::fromUtf8(c.sender), QString::fromUtf8(c.line));
    const QStringList lines = said();
    if (c.obeyed) {
        EXPECT_EQ(lines, QStringList{reply(QStringLiteral("Paused"))});
        EXPECT_EQ(player.calls, QStringList{QStringLiteral("pause")});
    } else {
        EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(player.calls.isEmpty());
    }
}

// Name and word must match exactly, including case, and only a blank may separate the word from
// further text; a tab does not. The last case is the player's own reply, which the monitor could
// hand back under the user's name: without a leading dot it is no command, so replies cannot set
// off commands.
INSTANTIATE_TEST_SUITE_P(
    Lines, GateTest,
    ::testing::Values(GateCase{"Carl", ".pause", true}, GateCase{"Carl", ".pause now please", true},
                      GateCase{"Ann", ".pause", false}, GateCase{"carl", ".pause", false},
                      GateCase{"Carl ", ".pause", false}, GateCase{"", ".pause", false},
                      GateCase{"Carl", ".PAUSE", false}, GateCase{"Carl", ".Pause", false},
                      GateCase{"Carl", ".pause1", false}, GateCase{"Carl", " .pause", false},
                      GateCase{"Carl", "pause", false}, GateCase{"Carl", ".pause\tnow", false},
                      GateCase{"Carl", ".", false}, GateCase{"Carl", "", false},
                      GateCase{"Carl", "«¬» Quorvel Player ¬ Paused", false}));

TEST_F(CommandTest, NobodySignedOnMeansNobodyIsObeyed) {
    client->signOff();
    // An empty sender equals the empty name of nobody, so comparing the names alone would let this
    // line through.
    commands->Chat1_ChatMsg(QString(), QStringLiteral(".pause"));
    commands->Chat1_ChatMsg(QStringLiteral("Carl"), QStringLiteral(".pause"));
    EXPECT_TRUE(player.calls.isEmpty());
}

TEST_F(CommandTest, SignedOnNameIsReadForEveryLine) {
    type(QStringLiteral(".pause"));
    client->signOff();
    client->signOn(QStringLiteral("Dora"));
    // type() still speaks as Carl, who is no longer signed on. Of the three lines only the first
    // and the last count, which makes two calls.
    type(QStringLiteral(".pause"));
    commands->Chat1_ChatMsg(QStringLiteral("Dora"), QStringLiteral(".pause"));
    EXPECT_EQ(player.calls, QStringList({QStringLiteral("pause"), QStringLiteral("pause")}));
}

// Where the monitor tells who was signed on when a line was said, the sender is compared with
// that name: renames between the line and its reading change nothing.
TEST_F(CommandTest, TheSenderIsComparedWithWhoWasSignedOnWhenTheLineWasSaid) {
    struct Case {
        const char* name;
        const char *sender, *signedOnThen;
        bool obeyed;
    };
    // Carl is signed on throughout. "Karl" is obeyed because it matches the name of that time,
    // while "Carl" with an empty name is refused although it matches the present one. Two empty
    // names are equal, yet they give no right to command.
    const Case cases[] = {
        {"the user's line", "Carl", "Carl", true},
        {"said as Dave, who was not signed on; Carl is Dave now", "Dave", "", false},
        {"said by the user under the former name", "Karl", "Karl", true},
        {"a name that only reads like the user's", "Carl", "", false},
        {"nobody's name", "", "", false},
        {"signed on then under another name", "Dave", "Carl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one player, so its record is emptied before each.
        player.calls.clear();
        commands->Chat1_ChatMsg(QString::fromUtf8(c.sender), QStringLiteral(".pause"),
                                QString::fromUtf8(c.signedOnThen));
        EXPECT_EQ(player.calls.size(), c.obeyed ? 1 : 0);
    }
    // Nobody signed on now: nobody commands, whatever was true then.
    client->signOff();
    player.calls.clear();
    commands->Chat1_ChatMsg(QStringLiteral("Carl"), QStringLiteral(".pause"), QStringLiteral("Carl"));
    EXPECT_TRUE(player.calls.isEmpty());
}

// Words that begin like another command run their own command only.
struct WordCase {
    const char* line;
    const char* firstReply;
};

class WordTest : public CommandTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordTest, WholeWordSelectsTheCommand) {
    // The dispatcher already exists at this point, so the expected answers also depend on it
    // reading the settings when asked and not when it was built.
    settings.preset(QStringLiteral("mp3dir"), QStringLiteral("vol"), QStringLiteral("40"));
    settings.preset(QStringLiteral("mp3dir"), QStringLiteral("dir"), QStringLiteral("/m"));
    type(QString::fromUtf8(GetParam().line));
    const QStringList lines = said();
    ASSERT_FALSE(lines.isEmpty());
    // Only the first line is compared; a command may say more after it.
    EXPECT_EQ(lines.first(), QString::fromUtf8(GetParam().firstReply));
}

INSTANTIATE_TEST_SUITE_P(Words, WordTest,
                         ::testing::Values(WordCase{".vol?", "«¬» Quorvel Player ¬ vol: 40%"},
                                           WordCase{".dir?", "«¬» Quorvel Player ¬ dir: /m"},
                                           WordCase{".rand", "«¬» Quorvel Player ¬ Playing []"},
                                           WordCase{".xmute", "«¬» Quorvel Player ¬ unmuted"},
                                           WordCase{".xrep",
                                                    "«¬» Quorvel Player ¬ repeat now disabled"},
                                           WordCase{".bw?", "«¬» Quorvel Player ¬ bandwith: 0"}));

TEST_F(CommandTest, UnknownWordsAndPrefixesDoNothing) {
    // Covers words cut short as well as words grown longer: .pau lies between .pa and .pause, and
    // ".volume 5" must not set the volume.
    for (const char* line : {".p", ".pau", ".paused", ".plays", ".volume 5", ".xx bob", ".helps"})
        type(QString::fromUtf8(line));
    EXPECT_TRUE(said().isEmpty());
    EXPECT_TRUE(player.calls.isEmpty());
}

TEST_F(CommandTest, PaNeverRunsPauseOrPlay) {
    // ".pa" on an empty folder ends at once and says nothing.
    type(QStringLiteral(".pa"));
    EXPECT_TRUE(said().isEmpty());
    // A .pause run by mistake would have left both a reply and a player call.
    EXPECT_TRUE(player.calls.isEmpty());
}

} // namespace
