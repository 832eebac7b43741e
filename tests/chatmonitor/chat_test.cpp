#include "chatmonitor/chat.h"

#include "../hostlink/fakeclient.h"
#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "common/waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace desktop;
using testing_support::FakeClient;

namespace {

using Line = std::pair<QString, QString>;

class ChatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDesktop();
        client = std::make_unique<FakeClient>();
        room = client->addRoom();
        QObject::connect(&chat, &chatmonitor::Chat::ChatMsg,
                         [this](const QString& name, const QString& said) {
                             raised.emplace_back(name, said);
                             if (onLine)
                                 onLine(name, said);
                         });
    }
    void TearDown() override { ResetDesktop(); }

    // Pumps events until `done` holds; a generous limit only keeps a broken monitor from hanging.
    static bool pumpUntil(const std::function<bool()>& done) {
        const QDeadlineTimer limit(10000);
        while (!done() && !limit.hasExpired())
            common::waitEnvironment().pump->pumpOnce(0.01);
        return done();
    }
    // Lets several polls pass so that lines raised twice would show, and makes sure one
    // check of the room has run even when a loaded machine delays the timer.
    void settle() {
        const QDeadlineTimer later(150);
        while (!later.hasExpired())
            common::waitEnvironment().pump->pumpOnce(0.01);
        chat.checkRoom();
    }
    bool pumpUntilRaised(std::size_t count) {
        return pumpUntil([&] { return raised.size() >= count; });
    }

    std::unique_ptr<FakeClient> client;
    std::shared_ptr<FakeClient::Room> room;
    chatmonitor::Chat chat;
    std::vector<Line> raised;
    std::function<void(const QString&, const QString&)> onLine;
};

TEST_F(ChatTest, RaisesEachNewLineOnceButNotTheHistory) {
    client->say(*room, "Old", "history");
    chat.start();
    client->say(*room, "Bob", "hello");
    client->say(*room, "Ann", "hi\tthere:\tall");
    client->say(*room, "Zoë", "café €");

    ASSERT_TRUE(pumpUntilRaised(3));
    settle();
    EXPECT_EQ(raised,
              (std::vector<Line>{{"Bob", "hello"}, {"Ann", "hi\tthere:\tall"}, {"Zoë", "café €"}}));
}

// A command is carried out as soon as the client has shown it, not at the monitor's next tick.
TEST_F(ChatTest, ALineIsRaisedAtTheEventLoopsNextTurn) {
    chat.start();
    client->say(*room, "Bob", ".np");
    // A few turns that do not wait: far less than one 20 ms tick.
    for (int turn = 0; turn < 5 && raised.empty(); ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(raised, (std::vector<Line>{{"Bob", ".np"}}));
}

TEST_F(ChatTest, LineWithoutASenderIsSkipped) {
    chat.start();
    room->lines.append("OnlineHost notice");
    client->say(*room, "Bob", "");
    ASSERT_TRUE(pumpUntilRaised(1));
    settle();
    EXPECT_EQ(raised, (std::vector<Line>{{"Bob", ""}}));
}

TEST_F(ChatTest, LongLineIsReadWhole) {
    chat.start();
    const QString text(3000, u'x');
    client->say(*room, "Bob", text);
    ASSERT_TRUE(pumpUntilRaised(1));
    EXPECT_EQ(raised[0].second, text);
}

TEST_F(ChatTest, LinesKeepComingWhileAHandlerWaits) {
    chat.start();
    std::vector<Line> seenInsideWait;
    onLine = [&](const QString& name, const QString& said) {
        if (said != QLatin1String(".pa"))
            return;
        client->say(*room, "Bob", ".pause");
        client->say(*room, "Ann", "hey");
        pumpUntil([&] { return raised.size() >= 3; });
        seenInsideWait = raised;
        Q_UNUSED(name);
    };
    client->say(*room, "Bob", ".pa");
    client->say(*room, "Bob", "after");

    ASSERT_TRUE(pumpUntilRaised(4));
    settle();
    const std::vector<Line> expected{
        {"Bob", ".pa"}, {"Bob", "after"}, {"Bob", ".pause"}, {"Ann", "hey"}};
    EXPECT_EQ(raised, expected);
    EXPECT_GE(seenInsideWait.size(), 3u);
}

TEST_F(ChatTest, NewRoomIsWatchedWithoutReplayingItsHistory) {
    chat.start();
    client->say(*room, "Bob", "first room");
    ASSERT_TRUE(pumpUntilRaised(1));

    DestroyWindow(room->window);
    auto second = client->addRoom();
    client->say(*second, "Old", "history of the second room");
    settle();
    client->say(*second, "Ann", "second room");

    ASSERT_TRUE(pumpUntilRaised(2));
    settle();
    EXPECT_EQ(raised, (std::vector<Line>{{"Bob", "first room"}, {"Ann", "second room"}}));
}

TEST_F(ChatTest, RoomOpenedAfterStartIsWatched) {
    DestroyWindow(room->window);
    chat.start();
    settle();
    auto later = client->addRoom();
    client->say(*later, "Old", "history");
    settle();
    client->say(*later, "Ann", "now");
    ASSERT_TRUE(pumpUntilRaised(1));
    settle();
    EXPECT_EQ(raised, (std::vector<Line>{{"Ann", "now"}}));
}

TEST_F(ChatTest, ClearedRoomTextResynchronises) {
    client->say(*room, "Old", "one");
    client->say(*room, "Old", "two");
    chat.start();
    settle();
    room->lines.clear();
    settle();
    client->say(*room, "Ann", "fresh");
    ASSERT_TRUE(pumpUntilRaised(1));
    settle();
    EXPECT_EQ(raised, (std::vector<Line>{{"Ann", "fresh"}}));
}

// Between lines the monitor does not look at all; a line wakes it.
TEST_F(ChatTest, AQuietRoomIsNotPolled) {
    const QTimer* poll = chat.findChild<QTimer*>();
    ASSERT_NE(poll, nullptr);
    chat.start();
    client->say(*room, "Bob", "hello");
    ASSERT_TRUE(pumpUntilRaised(1));
    EXPECT_TRUE(pumpUntil([&] { return !poll->isActive(); }));
    settle();
    EXPECT_FALSE(poll->isActive());

    client->say(*room, "Ann", "again");
    ASSERT_TRUE(pumpUntilRaised(2));
    EXPECT_EQ(raised.back(), Line("Ann", "again"));
}

// The monitor on the real chat client, whose room text keeps only its newest lines.
class CappedRoomTest : public ::testing::Test {
  protected:
    CappedRoomTest() {
        ResetDesktop();
        client.emplace(room, QStringLiteral("Ann"));
        QObject::connect(&chat, &chatmonitor::Chat::ChatMsg,
                         [this](const QString& name, const QString& said) {
                             raised << name + QLatin1Char('|') + said;
                         });
    }
    ~CappedRoomTest() override {
        client.reset();
        ResetDesktop();
    }

    void say(const QString& text) {
        room.say(QStringLiteral("Bob"), text);
        expected << QStringLiteral("Bob|") + text;
    }

    // Lets the client trim its room text back to the limit.
    void trim() {
        const QDeadlineTimer limit(10000);
        while (SendMessageA(client->roomText(), EM_GETLINECOUNT, 0, 0) > keep + 1 &&
               !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Looks until every line said has been raised; a busy monitor may hand some over to
    // its next look.
    void raiseAll() {
        const QDeadlineTimer limit(10000);
        do {
            chat.checkRoom();
            QCoreApplication::processEvents();
        } while (raised.size() < expected.size() && !limit.hasExpired());
    }

    static constexpr int keep = 7;

    chatclient::LocalRoom room;
    std::optional<chatclient::ChatClient> client;
    chatmonitor::Chat chat;
    QStringList raised;
    QStringList expected;
};

TEST_F(CappedRoomTest, EveryLineOnceInOrderWhileOldLinesDropOffTheTop) {
    client->setRoomTextLimit(keep, 0);
    say(QStringLiteral("history"));
    chat.start();
    expected.clear();
    // Bursts of one to twelve lines between two looks, many of them alike, so that only
    // the count of dropped lines can tell how far the text moved; the client trims after
    // each look.
    int n = 0;
    for (int burst = 0; n < 5000; ++burst) {
        for (int k = burst % 12; k >= 0 && n < 5000; --k, ++n)
            say(n % 3 == 0 ? QString::number(n) : QStringLiteral("same"));
        chat.checkRoom();
        trim();
    }
    raiseAll();
    EXPECT_EQ(raised.size(), 5000);
    EXPECT_EQ(raised, expected);
    EXPECT_EQ(SendMessageA(client->roomText(), EM_GETLINECOUNT, 0, 0), 8);
}

TEST_F(CappedRoomTest, MoreThanTheRoomKeepsBetweenTwoLooksRaisesWhatIsLeft) {
    client->setRoomTextLimit(keep, 0);
    chat.start();
    say(QStringLiteral("before"));
    chat.checkRoom();
    for (int i = 0; i < 12; ++i)
        say(QStringLiteral("burst %1").arg(i));
    trim();
    chat.checkRoom();
    say(QStringLiteral("after"));
    // Five lines of the burst were trimmed before the monitor could look; the rest come
    // once each and in order, and counting goes on right after them.
    expected.remove(1, 5);
    raiseAll();
    EXPECT_EQ(raised, expected);
}

} // namespace
