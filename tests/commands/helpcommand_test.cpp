// ".help" and the lists made from the command table; the kept volume at start-up.
#include "commandfixture.h"

#include <QRegularExpression>

namespace {

TEST_F(CommandTest, HelpSaysEveryWordOnOneLine) {
    type(QStringLiteral(".help"));
    const QStringList lines = said();
    ASSERT_EQ(lines.size(), 1);
    const QString prefix = reply(QStringLiteral("commands: "));
    ASSERT_TRUE(lines[0].startsWith(prefix)) << lines[0].toStdString();
    // Split into whole words, so ".x" is not mistaken for a part of ".xmute". A count of 1 fails
    // on a missing word as well as on a doubled one.
    const QStringList words = lines[0].mid(prefix.size()).split(u' ');
    // The Parts' words and the new ones, each once.
    for (const char* word :
         {".pause", ".x", ".unx", ".bw?", ".bal?", ".resume", ".adv", ".cancel", ".exit", ".vol",
          ".vol?", ".rand", ".play", ".stop", ".mute", ".xmute", ".dir", ".mp3s?", ".dir?", ".min",
          ".max", ".length", ".refdir", ".rep", ".xrep", ".pa", ".ran", ".np", ".next", ".prev",
          ".q", ".q?", ".unq", ".xq", ".shuffle", ".xshuffle", ".seek", ".help"})
        EXPECT_EQ(words.count(QString::fromUtf8(word)), 1) << word;
    // Naming a command in the help must not run it, so the player has been asked for nothing.
    EXPECT_TRUE(player.calls.isEmpty());
}

// The reply is the bare text; the test passes it through reply() before comparing.
struct HelpCase {
    const char* line;
    const char* reply;
};

class HelpWordTest : public CommandTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpWordTest, SaysWhatOneCommandDoes) {
    type(QString::fromUtf8(GetParam().line));
    EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(GetParam().reply))});
}

// The word may come with or without its dot, blanks around it are dropped, and words after the
// first are ignored, as in "pause now". Case counts: "PAUSE" is not found, and the answer puts the
// dot in front.
INSTANTIATE_TEST_SUITE_P(
    Words, HelpWordTest,
    ::testing::Values(
        HelpCase{".help q", ".q TEXT - queues the song whose name or tags hold TEXT; .q N picks"},
        HelpCase{".help .q?", ".q? - lists the queued songs"},
        HelpCase{".help  seek ", ".seek TIME - jumps to M:SS in the song, or S seconds on (+S) or "
                                 "back (-S)"},
        HelpCase{".help pause now", ".pause - pauses the song"},
        HelpCase{".help PAUSE", "[no command .PAUSE]"},
        HelpCase{".help polka", "[no command .polka]"}));

// Every word of the table has its line in --help and its entry in the manual page; the
// window's help list keeps its own texts.
TEST(CommandLists, ManualPageListsTheTable) {
    QFile page(QStringLiteral(QUORVEL_SOURCE_DIR "/dist/quorvel.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    const qsizetype section = text.indexOf(QStringLiteral("\n.SH COMMANDS\n"));
    ASSERT_GE(section, 0);
    // The added 1 steps over the newline to the ".TP" itself. It also turns the -1 of a failed
    // search into 0, which the assertions below catch. The search for the end starts one past the
    // section's own heading so that it finds the next one.
    const qsizetype first = text.indexOf(QStringLiteral("\n.TP\n"), section) + 1;
    const qsizetype end = text.indexOf(QStringLiteral("\n.SH "), section + 1) + 1;
    ASSERT_GT(first, 0);
    ASSERT_GT(end, first);
    // Compared character for character, so a change to a command's entry has to be made in the
    // manual page too.
    EXPECT_EQ(text.mid(first, end - first), commands::CommandManualEntries());
}

TEST(CommandLists, UsageHasALinePerCommand) {
    // Skipping empty parts drops the piece behind a closing newline, which would otherwise count
    // as one more line.
    const QStringList lines = commands::CommandUsageLines().split(u'\n', Qt::SkipEmptyParts);
    const QList<commands::CommandHelp> table = commands::CommandHelpList();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.size(), table.size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("  ") + table[i].usage + u' '));
        EXPECT_TRUE(lines[i].endsWith(u' ' + table[i].help));
        EXPECT_LE(lines[i].size(), 80) << lines[i].toStdString();
    }
    // These texts are separate from the table: here ".pause" pauses "the playing mp3", while
    // ".help pause" says "the song".
    EXPECT_EQ(commands::HelpLines().size(), 19);
    EXPECT_EQ(commands::HelpLines().at(2), QStringLiteral(".pause - pauses the playing mp3"));
}

// The marker 1 cannot clash with a real result, as the volumes expected in the cases are 0 or
// lower.
struct KeptCase {
    const char* kept; // nullptr: no key at all
    int volume;       // 1: left at the player's default
};

class KeptVolumeTest : public CommandTest, public ::testing::WithParamInterface<KeptCase> {};

// At start-up the kept volume is applied as ".vol" would apply it; nothing is said or written.
TEST_P(KeptVolumeTest, AppliedAsVolWouldApplyIt) {
    // With nullptr nothing is written and the key stays absent, whereas "" stores an empty text.
    // Both must leave the player alone.
    if (GetParam().kept)
        settings.write(QStringLiteral("mp3dir"), QStringLiteral("vol"),
                       QString::fromUtf8(GetParam().kept));
    commands->ApplyKeptVolume();
    if (GetParam().volume == 1)
        EXPECT_TRUE(player.calls.isEmpty()) << player.calls.join(u'|').toStdString();
    else
        EXPECT_EQ(player.calls, QStringList{QStringLiteral("volume %1").arg(GetParam().volume)});
    EXPECT_TRUE(said().isEmpty());
    EXPECT_EQ(settings.read(QStringLiteral("mp3dir"), QStringLiteral("vol")),
              GetParam().kept ? QString::fromUtf8(GetParam().kept) : QString());
    // The kept text is shown as it stands, not as the number made of it: "050" gives "vol: 050%"
    // and no key gives "vol: %".
    type(QStringLiteral(".vol?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("vol: %1%").arg(
                          GetParam().kept ? QString::fromUtf8(GetParam().kept) : QString()))});
}

// The volume is the percentage times 25, less 2500: 20 gives 500 - 2500 = -2000, and 50.5 gives
// -1237.5, rounded to -1238. Anything above 100 is ignored, 100.5 included, but there is no such
// limit below 0, so -5 gives -2625.
INSTANTIATE_TEST_SUITE_P(Texts, KeptVolumeTest,
                         ::testing::Values(KeptCase{"20", -2000}, KeptCase{"100", 0},
                                           KeptCase{"050", -1250}, KeptCase{" 50.5", -1238},
                                           KeptCase{"-5", -2625}, KeptCase{"0", -2500},
                                           KeptCase{"101", 1}, KeptCase{"100.5", 1},
                                           KeptCase{"loud", 1}, KeptCase{"", 1},
                                           KeptCase{nullptr, 1}));

} // namespace
