/*
 * Checks the lines the player announces in the room, how the program ends, and that the help list
 * matches the commands obeyed. Tests type as the signed-on Carl and read the answers with said(),
 * which returns only lines new since its last call. Waits run on scripted time, so an action set
 * with time.at() fires inside a command still in progress.
 */
#include "commandfixture.h"

namespace {

TEST_F(CommandTest, AnnouncementLines) {
    EXPECT_EQ(commands::CreditLine(), QStringLiteral("«¬» Quorvel Player ¬ \\›y Vundo"));
    EXPECT_EQ(commands::AdvertLine(QStringLiteral("http://x.example/dl")),
              QStringLiteral("«¬» < a href=http://x.example/dl></U>get it here</A>"));
    client->signOff();
    // The name is shown in lower case: CarlOS gives "carlos". With nobody signed on, the line ends
    // after "by ".
    client->signOn(QStringLiteral("CarlOS"));
    EXPECT_EQ(commands::LoadedLine(roomPort), QStringLiteral("«¬» loaded ¬ by carlos"));
    EXPECT_EQ(commands::UnloadedLine(roomPort), QStringLiteral("«¬» unloaded ¬ by carlos"));
    client->signOff();
    EXPECT_EQ(commands::LoadedLine(roomPort), QStringLiteral("«¬» loaded ¬ by "));
}

TEST_F(CommandTest, AdvSendsCreditThenAdvertWithoutAWholeSecond) {
    const double start = time.now;
    type(QStringLiteral(".adv"));
    EXPECT_EQ(
        said(),
        QStringList({commands::CreditLine(),
                     QStringLiteral("«¬» < a href=http://example.org/get></U>get it here</A>")}));
    EXPECT_LT(time.now - start, 0.6);
}

TEST_F(CommandTest, AnnounceLoadWaitsASecondAndReadsTheNameAfterIt) {
    const double start = time.now;
    // The user changes from Carl to Zed during the wait, so "zed" in the second line proves the
    // name is read afterwards, not at the call.
    time.at(start + 0.5, [this] {
        client->signOff();
        client->signOn(QStringLiteral("Zed"));
    });
    commands->AnnounceLoad();
    EXPECT_EQ(said(), QStringList({commands::CreditLine(), QStringLiteral("«¬» loaded ¬ by zed")}));
    EXPECT_GE(time.now - start, 0.5);
}

TEST_F(CommandTest, CommandDuringTheAnnouncementLandsBetweenItsLines) {
    // At 0.3 the announcement is still waiting between its two lines, so the reply becomes the
    // middle one of three.
    time.at(time.now + 0.3, [this] { type(QStringLiteral(".stop")); });
    commands->AnnounceCredits(1);
    const QStringList lines = said();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], reply(QStringLiteral("Stopped")));
}

TEST_F(CommandTest, ExitSaysGoodbyeAndEnds) {
    const double start = time.now;
    EXPECT_THROW(type(QStringLiteral(".exit")), ProgramEnded);
    EXPECT_EQ(said(),
              QStringList({commands::CreditLine(), QStringLiteral("«¬» unloaded ¬ by carl")}));
    EXPECT_GE(time.now - start, 0.5);
    EXPECT_EQ(end.ends, 1);
}

TEST_F(CommandTest, ExitDuringPlayAllEndsIt) {
    addSongs({QStringLiteral("a.mp3")});
    // The play-all command does not return by itself; the exception from the nested .exit has to
    // unwind through it to reach this test.
    time.at(time.now + 2, [this] { type(QStringLiteral(".exit")); });
    EXPECT_THROW(type(QStringLiteral(".pa")), ProgramEnded);
    EXPECT_EQ(said().last(), QStringLiteral("«¬» unloaded ¬ by carl"));
}

TEST_F(CommandTest, OtherMembersCannotEndTheProgram) {
    commands->Chat1_ChatMsg(QStringLiteral("Ann"), QStringLiteral(".exit"));
    // Typed by Carl himself, these still do nothing: case and blanks must match exactly.
    for (const char* line : {".Exit", ". exit", " .exit", "."})
        type(QString::fromUtf8(line));
    EXPECT_EQ(end.ends, 0);
    EXPECT_TRUE(said().isEmpty());
}

TEST(ProcessEnd, EndsTheProcessWithStatusZero) {
    // The death test runs the call in a child process, so the real exit does not take the test run
    // with it.
    EXPECT_EXIT(commands::ProcessEnd().endNow(), ::testing::ExitedWithCode(0), "");
}

// The help list names commands that the player obeys: each one, typed by the user (with a
// text where its line shows "*"), is answered or acts on the player, the window or the end.
TEST_F(CommandTest, EveryCommandOfTheHelpListIsObeyed) {
    addSongs({QStringLiteral("a.mp3")});
    const QStringList lines = commands::HelpLines();
    ASSERT_EQ(lines.size(), 19);
    const QString title = QString(33, QLatin1Char(' ')) + QStringLiteral("Mp³ Player Options");
    EXPECT_EQ(lines[0], title + QString(7, QLatin1Char(' '))); // its blanks kept
    for (const QString& line : lines.mid(2)) {
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        QString text;
        // A starred line needs an argument: one beginning ".vol *" is typed as ".vol 40".
        if (line.section(QLatin1Char(' '), 1, 1) == QLatin1String("*"))
            text = word == QLatin1String(".vol")   ? QStringLiteral(" 40")
                   : word == QLatin1String(".dir") ? QLatin1Char(' ') + songs.path()
                                                   : QStringLiteral(" a");
        const QStringList calls = player.calls;
        const bool visible = window.visible;
        const int ends = end.ends;
        try {
            type(word + text);
        } catch (const ProgramEnded&) {
        }
        // said() stands first so that it runs on each pass; otherwise one command's reply could
        // count for the next.
        const bool obeyed = !said().isEmpty() || player.calls != calls ||
                            window.visible != visible || end.ends != ends;
        EXPECT_TRUE(obeyed) << line.toStdString();
    }
}

} // namespace
