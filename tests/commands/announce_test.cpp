#include "commandfixture.h"

namespace {

TEST_F(CommandTest, AnnouncementLines) {
    EXPECT_EQ(commands::CreditLine(), QStringLiteral("«¬» Quorvel Player ¬ \\›y Vundo"));
    EXPECT_EQ(commands::AdvertLine(QStringLiteral("http://x.example/dl")),
              QStringLiteral("«¬» < a href=http://x.example/dl></U>get it here</A>"));
    client->signOff();
    client->signOn(QStringLiteral("CarlOS"));
    EXPECT_EQ(commands::LoadedLine(), QStringLiteral("«¬» loaded ¬ by carlos"));
    EXPECT_EQ(commands::UnloadedLine(), QStringLiteral("«¬» unloaded ¬ by carlos"));
    client->signOff();
    EXPECT_EQ(commands::LoadedLine(), QStringLiteral("«¬» loaded ¬ by "));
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
    time.at(start + 0.5, [this] {
        client->signOff();
        client->signOn(QStringLiteral("Zed"));
    });
    commands->AnnounceLoad();
    EXPECT_EQ(said(), QStringList({commands::CreditLine(), QStringLiteral("«¬» loaded ¬ by zed")}));
    EXPECT_GE(time.now - start, 0.5);
}

TEST_F(CommandTest, CommandDuringTheAnnouncementLandsBetweenItsLines) {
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
    time.at(time.now + 2, [this] { type(QStringLiteral(".exit")); });
    EXPECT_THROW(type(QStringLiteral(".pa")), ProgramEnded);
    EXPECT_EQ(said().last(), QStringLiteral("«¬» unloaded ¬ by carl"));
}

TEST_F(CommandTest, OtherMembersCannotEndTheProgram) {
    commands->Chat1_ChatMsg(QStringLiteral("Ann"), QStringLiteral(".exit"));
    for (const char* line : {".Exit", ". exit", " .exit", "."})
        type(QString::fromUtf8(line));
    EXPECT_EQ(end.ends, 0);
    EXPECT_TRUE(said().isEmpty());
}

TEST(ProcessEnd, EndsTheProcessWithStatusZero) {
    EXPECT_EXIT(commands::ProcessEnd().endNow(), ::testing::ExitedWithCode(0), "");
}

TEST(HelpLines, NineteenLinesFirstWithItsSpaces) {
    const QStringList lines = commands::HelpLines();
    ASSERT_EQ(lines.size(), 19);
    EXPECT_EQ(lines[0].size(), 58);
    EXPECT_TRUE(
        lines[0].startsWith(QString(33, QLatin1Char(' ')) + QStringLiteral("Mp³ Player Options")));
    EXPECT_EQ(lines[12], QStringLiteral(".mp3s? - tells how many mp3's are playing"));
    EXPECT_EQ(lines[18], QStringLiteral(".xrep - stops the repeating process"));
}

} // namespace
