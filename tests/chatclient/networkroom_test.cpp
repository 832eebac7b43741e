// The chat client on a room that a network runs: seen through the chat-client link and
// the room monitor, as the player sees it.
#include "fakenetworkroom.h"

#include "chatclient/chatclient.h"
#include "chatmonitor/chat.h"
#include "desktop/desktop.h"
#include "hostlink/hostlink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using chatclient::ChatClient;
using namespace desktop;

namespace {

// Runs the event loop until `done` or 10 s.
template <typename Done> bool pumpUntil(Done done) {
    // The condition is looked at before the deadline, so one that already holds succeeds without a
    // turn of the loop. Each turn is limited to 10 ms so that a busy queue cannot hide the
    // deadline.
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QStringList roomText() {
    const HWND chat = hostlink::LocateChatWindow();
    const HWND text = FindWindowExA(chat, 0, "RICHCNTL", nullptr);
    // The length leaves out the closing zero, so the buffer and the size passed on are one larger,
    // and left(length) cuts the zero off again. Empty text returns early because split would turn
    // it into a list with one empty string.
    const int length = GetWindowTextLengthA(text);
    if (length <= 0)
        return {};
    QByteArray buffer(length + 1, '\0');
    GetWindowTextA(text, buffer.data(), length + 1);
    return QString::fromLatin1(buffer.left(length)).split(QStringLiteral("\r\n"));
}

// The callback accepts no child, so the search goes through all of them and can be used to count.
int welcomeWindows() {
    int n = 0;
    hostlink::FirstClientChild([&n](HWND child) {
        if (hostlink::WindowCaption(child).startsWith(QLatin1String("Welcome, ")))
            ++n;
        return false;
    });
    return n;
}

class NetworkRoomClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDesktop();
        client.emplace(room, QStringLiteral("Alice"));
    }
    void TearDown() override {
        client.reset();
        ResetDesktop();
    }

    FakeNetworkRoom room;
    std::optional<ChatClient> client;
};

TEST_F(NetworkRoomClientTest, NobodyIsSignedOnAndNoRoomIsOpenUntilJoined) {
    EXPECT_EQ(hostlink::SignedOnName(), "") << "the name given is the local room's only";
    EXPECT_EQ(hostlink::LocateChatWindow(), 0u);
    client->signOn(QStringLiteral("Alice"));
    client->signOff();
    EXPECT_EQ(hostlink::SignedOnName(), "");

    // While no room is open both directions are dropped: a sent line does not reach the room, and
    // a heard one does not enter the text.
    hostlink::SendChatLine(QStringLiteral("nowhere"));
    room.hear(QStringLiteral("Dora"), QStringLiteral("unheard"));
    EXPECT_TRUE(room.said.isEmpty());
    EXPECT_TRUE(client->roomLines().isEmpty());
}

TEST_F(NetworkRoomClientTest, JoiningSignsOnTheAcceptedNickWithTheMembersInArrivalOrder) {
    QSignalSpy signedOn(&*client, &ChatClient::signedOnChanged);
    room.openAs(QStringLiteral("Carl_"),
                {QStringLiteral("Dora"), QStringLiteral("Carl_"), QStringLiteral("Eve")});

    EXPECT_EQ(hostlink::SignedOnName(), "Carl_");
    EXPECT_EQ(hostlink::WindowCaption(hostlink::LocateChatWindow()), "#room");
    QStringList members;
    hostlink::CollectChatMembers(members, true);
    EXPECT_EQ(members, (QStringList{"Dora", "Carl_", "Eve"}));
    // Opening brings a nick, a member list and a window at once, yet listeners must be told of the
    // sign-on a single time.
    EXPECT_EQ(signedOn.size(), 1);
    EXPECT_EQ(room.joinsAsked, 1) << "asked, and left to the network";
}

TEST_F(NetworkRoomClientTest, TheWelcomeCaptionFollowsTheNick) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    room.rename(QStringLiteral("Karl"));
    EXPECT_EQ(hostlink::SignedOnName(), "Karl");
    // The old caption must not stay behind in a second window, or a search for the user's name
    // could find the wrong one.
    EXPECT_EQ(welcomeWindows(), 1);
    QStringList members;
    hostlink::CollectChatMembers(members, true);
    EXPECT_EQ(members, QStringList{"Karl"});
}

TEST_F(NetworkRoomClientTest, LosingTheRoomClosesItsWindowsAndARejoinStartsAfresh) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Dora")});
    room.hear(QStringLiteral("Dora"), QStringLiteral("before"));
    ASSERT_TRUE(pumpUntil([&] { return client->roomLines().size() == 1; }));

    // Closing has to take down the chat window, the signed-on name and the member list together,
    // since each of them is looked up separately.
    room.close();
    EXPECT_EQ(hostlink::LocateChatWindow(), 0u);
    EXPECT_EQ(hostlink::SignedOnName(), "");
    EXPECT_EQ(hostlink::ChatMemberCount(), 0);
    room.hear(QStringLiteral("Dora"), QStringLiteral("while away"));
    hostlink::SendChatLine(QStringLiteral(".vol?"));
    EXPECT_TRUE(room.said.isEmpty());

    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Dora")});
    EXPECT_EQ(hostlink::SignedOnName(), "Carl");
    // The text from before the loss must be gone. Later the list holds one line and not two or
    // three, so neither "before" nor "while away" came back with the rejoin.
    EXPECT_TRUE(roomText().isEmpty() || roomText() == QStringList{""});
    room.hear(QStringLiteral("Dora"), QStringLiteral("after"));
    ASSERT_TRUE(pumpUntil([&] { return client->roomLines().size() == 1; }));
    EXPECT_EQ(client->roomLines(), QStringList{"Dora:\tafter"});
}

TEST_F(NetworkRoomClientTest, TheMonitorHearsLinesThatArriveAsTheRoomReopens) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    chatmonitor::Chat monitor;
    QStringList heard;
    QObject::connect(
        &monitor, &chatmonitor::Chat::ChatMsg,
        [&](const QString& name, const QString& text) { heard << name + ": " + text; });
    // The monitor is started on the first opening of the room, so it has a window to lose when the
    // room closes.
    monitor.start();

    // Rejoined, and the first line follows the join at once, before the monitor's next look.
    room.close();
    // Nothing turns the event loop between closing, opening and the first line, so the monitor has
    // had no chance to notice the new window when the line comes. The line still has to reach it,
    // exactly once.
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    room.hear(QStringLiteral("Carl"), QStringLiteral(".vol?"));
    ASSERT_TRUE(pumpUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{"Carl: .vol?"});
}

// Who said a line is settled when it arrives: renames on either side before the monitor reads
// it change nothing, and a nick that only reads like ours is not ours.
TEST_F(NetworkRoomClientTest, WhoSaidALineIsSettledWhenItArrives) {
    // One course of events in a room opened as Carl with Dave present. The last field of a heard
    // entry is empty when the line was not the user's.
    struct Case {
        const char* name;
        std::function<void(FakeNetworkRoom&)> steps;
        QStringList heard; // "name|text|signed on then"
    };
    const Case cases[] = {
        {"the user's line", [](FakeNetworkRoom& r) { r.hear("Carl", ".vol?"); },
         {"Carl|.vol?|Carl"}},
        {"another's line, then they rename and we take their nick",
         [](FakeNetworkRoom& r) {
             // Dave says .help, becomes Dave2, and the user then takes the nick Dave. When the
             // monitor reads the line, its name equals the user's nick, so comparing the two at
             // that point would take .help for the user's own; the empty last field shows that it
             // was not.
             r.hear("Dave", ".help");
             r.renameMember("Dave", "Dave2");
             r.rename("Dave");
         },
         {"Dave|.help|"}},
        {"the user's line, then the user renames",
         [](FakeNetworkRoom& r) {
             r.hear("Carl", ".pause");
             r.rename("Carl2");
         },
         {"Carl|.pause|Carl"}},
        {"a lookalike of the user's nick", [](FakeNetworkRoom& r) { r.hearLookalike("Carl", ".exit"); },
         {"Carl|.exit|"}},
        {"the user's line, then the room closes and opens again",
         [](FakeNetworkRoom& r) {
             // This line is still unread when the room closes and is lost with it; only the one
             // said after the reopening is heard.
             r.hear("Carl", ".pause");
             r.close();
             r.openAs("Carl", {"Carl", "Dave"});
             r.hear("Carl", ".vol?");
         },
         {"Carl|.vol?|Carl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Dave")});
        chatmonitor::Chat monitor;
        QStringList heard;
        QObject::connect(&monitor, &chatmonitor::Chat::ChatMsg,
                         [&](const QString& name, const QString& text, const QString& then) {
                             heard << name + '|' + text + '|' + then;
                         });
        monitor.start();
        c.steps(room); // all before the monitor's next look
        // The wait ends as soon as enough lines are in; the extra turn after it gives a surplus
        // line the chance to show up before the exact comparison.
        ASSERT_TRUE(pumpUntil([&] { return heard.size() >= c.heard.size(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(heard, c.heard);
        room.close();
    }
}

TEST_F(NetworkRoomClientTest, HeldLinesEnterAnywayWhenNobodyWatches) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    // No monitor exists in this test, so nothing reads the room text. Lines held back for a reader
    // must still come in by themselves, and in the order they were heard.
    QSignalSpy lines(&*client, &ChatClient::roomLine);
    room.hear(QStringLiteral("Dora"), QStringLiteral("one"));
    room.hear(QStringLiteral("Eve"), QStringLiteral("two"));
    ASSERT_TRUE(pumpUntil([&] { return lines.size() == 2; }));
    EXPECT_EQ(client->roomLines(), (QStringList{"Dora:\tone", "Eve:\ttwo"}));
}

TEST_F(NetworkRoomClientTest, OwnLinesGoToTheRoomAndEnterOnlyWhenItSaysThem) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    hostlink::SendChatLine(QStringLiteral("«¬» Quorvel Player ¬ [love]"));
    ASSERT_EQ(room.said.size(), 1);
    EXPECT_EQ(room.said[0].first, "Carl");
    EXPECT_EQ(room.said[0].second, "«¬» Quorvel Player ¬ [love]");
    // The line has been sent but not yet said: the fake room does not echo, so the text stays
    // empty until hear brings the line back. Entering it on sending as well would show it twice.
    EXPECT_TRUE(client->roomLines().isEmpty());

    room.hear(QStringLiteral("Carl"), room.said[0].second);
    ASSERT_TRUE(pumpUntil([&] { return client->roomLines().size() == 1; }));
    EXPECT_EQ(client->roomLines(), QStringList{"Carl:\t«¬» Quorvel Player ¬ [love]"});
}

TEST_F(NetworkRoomClientTest, ActionsReachPeopleButNeverTheRoomText) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Dora")});
    QSignalSpy actions(&*client, &ChatClient::roomAction);
    client->setIgnored(QStringLiteral("Eve"), true);
    room.hearAction(QStringLiteral("Dora"), QStringLiteral("dances"));
    room.hearAction(QStringLiteral("Eve"), QStringLiteral("is ignored"));
    // Actions are passed on within the call, so no waiting is needed; Eve's is held back because
    // she is ignored.
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0][0].toString(), "Dora");
    EXPECT_EQ(actions[0][1].toString(), "dances");
    // A turn of the event loop lets a line that was wrongly queued for the room text come out
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->roomLines().isEmpty());
}

// Played-back lines are for people to read; a monitor of the room text never sees them.
TEST_F(NetworkRoomClientTest, HistoryReachesPeopleButNeverTheRoomText) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Eve")});
    QSignalSpy history(&*client, &ChatClient::roomHistory);
    client->setIgnored(QStringLiteral("Eve"), true);
    const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(-600);
    room.hearHistory(QStringLiteral("Carl"), QStringLiteral(".exit"), then);
    room.hearHistory(QStringLiteral("Eve"), QStringLiteral("is ignored"));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0][1].toString(), ".exit");
    // The signal carries name, text, a flag and the time, so the time is at index 3. It must come
    // through unchanged.
    EXPECT_EQ(history[0][3].toDateTime(), then);
    // A live line follows, so that the check does not pass merely because nothing has been entered
    // yet; .exit would stand before it.
    room.hear(QStringLiteral("Carl"), QStringLiteral("said now"));
    ASSERT_TRUE(pumpUntil([&] { return !client->roomLines().isEmpty(); }));
    EXPECT_EQ(client->roomLines(), QStringList{"Carl:\tsaid now"});
}

TEST_F(NetworkRoomClientTest, LeavingSignsOffAtOnceAndWaitsForTheRoom) {
    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl")});
    // The room lets go after 50 ms, well within the 10 s bound, so the wait must report success.
    // The 5000 is handed on to the room as its time to drain.
    room.leaveTakesMs = 50;
    EXPECT_TRUE(chatclient::LeaveAndWait(room, 5000, 10000));
    EXPECT_EQ(room.drainAsked, 5000);
    EXPECT_EQ(hostlink::SignedOnName(), "");
    EXPECT_NE(hostlink::LocateChatWindow(), 0u) << "open until the server lets go";
}

TEST_F(NetworkRoomClientTest, LeavingIsBounded) {
    // The room never says that it has left, so only the bound of 100 ms can end the wait, and the
    // result is false.
    room.leaveTakesMs = -1;
    EXPECT_FALSE(chatclient::LeaveAndWait(room, 10, 100));
}

TEST_F(NetworkRoomClientTest, WaitingForTheRoomEndsWhenItOpensGivesUpOrAtTheBound) {
    // The room is closed and silent, so this wait runs out its 50 ms.
    EXPECT_FALSE(chatclient::WaitUntilOpen(room, 50));
    QTimer::singleShot(20, &room, [&] { emit room.gaveUp(QStringLiteral("banned")); });
    QElapsedTimer clock;
    clock.start();
    // Giving up and running out of time both return false, so only the clock can tell them apart.
    // The limit of half the bound leaves ample room for a slow machine.
    EXPECT_FALSE(chatclient::WaitUntilOpen(room, 60000));
    EXPECT_LT(clock.elapsed(), 30000) << "waited for the bound after the room gave up";
    QTimer::singleShot(20, &room, [&] { room.openAs(QStringLiteral("Carl"), {}); });
    EXPECT_TRUE(chatclient::WaitUntilOpen(room, 10000));
    // An open room is reported at once even with no time to wait, so the state has to be checked
    // before any waiting.
    EXPECT_TRUE(chatclient::WaitUntilOpen(room, 0));
}

} // namespace
