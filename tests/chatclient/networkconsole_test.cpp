// The console on a network room: standard output keeps the room's lines only.
#include "fakenetworkroom.h"

#include "chatclient/chatclient.h"
#include "chatclient/consolefrontend.h"
#include "desktop/desktop.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using chatclient::ChatClient;
using chatclient::ConsoleFrontEnd;

namespace {

// The room starts closed, and a test opens it when it needs to. The front end is built on
// descriptor -1 and never started, so its lines come through handleLine alone and no input has to
// be waited for.
class NetworkConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop::ResetDesktop();
        client.emplace(room, QStringLiteral("Alice"));
        out.open(QIODevice::ReadWrite);
        err.open(QIODevice::ReadWrite);
        console.emplace(*client, -1, &out, &err);
    }
    void TearDown() override {
        console.reset();
        client.reset();
        desktop::ResetDesktop();
    }
    QByteArray output() const { return out.data(); }
    QByteArray errors() const { return err.data(); }

    FakeNetworkRoom room;
    std::optional<ChatClient> client;
    QBuffer out;
    QBuffer err;
    std::optional<ConsoleFrontEnd> console;
};

TEST_F(NetworkConsoleTest, LocalRoomCommandsAreRefusedAndTheRestWork) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Dora"), QStringLiteral("Carl")});
    client->setIgnored(QStringLiteral("Eve"), true);
    const char* refused[] = {"/signon Bob", "/signoff", "/join Bob", "/part Dora", "/say Dora hi"};
    for (const char* line : refused) {
        // The error buffer is emptied for each command so that the count below is that command's
        // own; the seek puts the next write at the start again.
        err.buffer().clear();
        err.seek(0);
        console->handleLine(QString::fromUtf8(line));
        EXPECT_TRUE(errors().endsWith(": not available on IRC\n")) << line;
        EXPECT_EQ(errors().count('\n'), 1) << line;
    }
    EXPECT_EQ(client->signedOnName(), "Carl");
    EXPECT_EQ(room.joinsAsked + room.partsAsked, 1) << "only the sign-on's own join";
    // The refused /say must not have got through to the room under any name.
    EXPECT_TRUE(room.said.isEmpty());

    console->handleLine(QStringLiteral("/members"));
    console->handleLine(QStringLiteral("/ignored"));
    EXPECT_EQ(output(), "# members Dora, Carl\n# ignored Eve\n");
}

TEST_F(NetworkConsoleTest, StatusAndActionsGoToTheErrorStream) {
    // Sent while the room is still closed: the progress of connecting has to be visible before
    // there is a room.
    emit room.status(QStringLiteral("connecting to 127.0.0.1:6667"));
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Dora")});
    room.hearAction(QStringLiteral("Dora"), QStringLiteral("waves"));
    room.hear(QStringLiteral("Dora"), QStringLiteral("hi"));
    QCoreApplication::processEvents();
    // A heard line reaches the output only once the event loop runs, so it has to be waited for,
    // while status and action are passed on within the call. Comparing both streams whole shows
    // that neither got the other's text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output().isEmpty(); }, 10000));
    EXPECT_EQ(output(), "Dora:\thi\n");
    EXPECT_EQ(errors(), "# irc connecting to 127.0.0.1:6667\n* Dora waves\n");
}

TEST_F(NetworkConsoleTest, HistoryGoesToTheErrorStreamMarkedWithItsTime) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    // The time is printed to the minute, so 21:04:09 becomes 21:04. The second line has no time
    // and must come out without brackets.
    const QDateTime then(QDate(2020, 5, 17), QTime(21, 4, 9));
    room.hearHistory(QStringLiteral("Carl"), QStringLiteral(".vol 10"), then);
    room.hearHistory(QStringLiteral("Carl"), QStringLiteral(".exit"));
    QCoreApplication::processEvents();
    EXPECT_EQ(output(), "");
    EXPECT_EQ(errors(), "# history [2020-05-17 21:04] Carl: .vol 10\n# history Carl: .exit\n");
}

TEST_F(NetworkConsoleTest, LinesTypedBeforeTheJoinAreNotSent) {
    // The room is not open yet, so this line gets one complaint and is dropped.
    console->handleLine(QStringLiteral(".vol?"));
    EXPECT_TRUE(room.said.isEmpty());
    EXPECT_EQ(errors().count('\n'), 1);
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    console->handleLine(QStringLiteral(".vol?"));
    // One line and not two: the earlier one was not kept and sent on joining.
    ASSERT_EQ(room.said.size(), 1);
    EXPECT_EQ(room.said[0].second, ".vol?");
}

} // namespace
