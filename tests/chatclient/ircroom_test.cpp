// The IRC room over a real connection to a scripted server in the test process.
#include "../irc/scriptedserver.h"

#include "chatclient/chatclient.h"
#include "chatclient/ircroom.h"
#include "desktop/desktop.h"
#include "hostlink/hostlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using chatclient::ChatClient;
using chatclient::IrcRoom;

namespace {

class IrcRoomTest : public ::testing::Test {
  protected:
    void SetUp() override { desktop::ResetDesktop(); }
    void TearDown() override {
        // The client was built on the room, so it has to go before it.
        client.reset();
        room.reset();
        desktop::ResetDesktop();
    }

    irc::ConnectionSettings settings() const { return server.clientSettings(); }

    // The room and a client on it, joined.
    void join() { join(settings()); }
    void join(const irc::ConnectionSettings& s) {
        room.emplace(s);
        client.emplace(*room);
        QObject::connect(&*room, &IrcRoom::status, [this](const QString& s) { statuses << s; });
        QObject::connect(&*client, &ChatClient::roomLine,
                         [this](const QString& n, const QString& t) { lines << n + ": " + t; });
        room->open();
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return room->isOpen(); }));
    }

    bool hasStatus(const QString& part) const {
        for (const QString& s : statuses)
            if (s.contains(part))
                return true;
        return false;
    }

    ScriptedServer server;
    std::optional<IrcRoom> room;
    std::optional<ChatClient> client;
    QStringList statuses;
    QStringList lines;
};

TEST_F(IrcRoomTest, JoinedItSignsOnTheAcceptedNickWithTheMembersInArrivalOrder) {
    // With Carl taken the server lets the user in as Carl_, so the sign-on has to use the nick
    // that was accepted, not the one asked for.
    server.takenNicks.insert("Carl");
    join();
    EXPECT_EQ(room->roomName(), "#room");
    EXPECT_EQ(hostlink::SignedOnName(), "Carl_");
    QStringList members;
    hostlink::CollectChatMembers(members, true);
    EXPECT_EQ(members, (QStringList{"Carl_", "Op", "Voice"}));

    server.send(":Dora!d@h JOIN #room");
    // A rename keeps the member's place: Op becomes Oper in second position, while the newcomer
    // Dora goes to the end of the list.
    server.send(":Op!o@h NICK Oper");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return hostlink::ChatMemberCount() == 4; }));
    members.clear();
    hostlink::CollectChatMembers(members, true);
    EXPECT_EQ(members, (QStringList{"Carl_", "Oper", "Voice", "Dora"}));

    server.send(":Carl_!u@h NICK Karl");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return hostlink::SignedOnName() == "Karl"; }));
}

TEST_F(IrcRoomTest, ChannelLinesEnterWithoutFormattingAndActionsStayOut) {
    join();
    QStringList actions;
    QObject::connect(&*client, &ChatClient::roomAction,
                     [&](const QString& n, const QString& t) { actions << n + " " + t; });
    // In IRC text 0x02 switches bold and 0x03 with a digit sets a colour, so the digit 4 has to
    // vanish along with the control bytes. The literal is split because a hex escape swallows
    // every hex digit that follows it.
    server.send(":Op!o@h PRIVMSG #room :\x02.play\x02 \x03"
                "4love");
    // An action travels as an ordinary PRIVMSG wrapped in 0x01 bytes. The split is needed here
    // too, since the A of ACTION is a hex digit.
    server.send(":Op!o@h PRIVMSG #room :\x01"
                "ACTION dances\x01");
    // This is addressed to the nick and not to the channel, so it must not turn up among the
    // room's lines.
    server.send(":Op!o@h PRIVMSG Carl :private, not the room's");
    server.send(":Voice!v@h PRIVMSG #room :caf\xE9"); // not UTF-8: cp1252
    // The Voice line is sent last and lines arrive in order, so by the time it is in, the action
    // and the private message have been dealt with as well.
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines, (QStringList{"Op: .play love", "Voice: café"}));
    EXPECT_EQ(actions, QStringList{"Op dances"});
    EXPECT_EQ(client->roomLines(), (QStringList{"Op:\t.play love", "Voice:\tcafé"}));
}

TEST_F(IrcRoomTest, OwnLinesGoOutAndEnterTheRoomExactlyOnce) {
    // With echo-message the server sends the user's own lines back; without it nothing comes back
    // and the line has to be entered on this side. Either way the room must show it once: a copy
    // entered here plus an echo would make two.
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echo-message" : "no echo-message");
        // Capabilities are negotiated while connecting, so this must be set before join, and each
        // pass needs a new room.
        server.capLs = {echo ? "echo-message multi-prefix" : "multi-prefix"};
        join();
        hostlink::SendChatLine(QStringLiteral("«¬» Quorvel Player ¬ [love]"));
        ASSERT_GE(server.waitForLine("PRIVMSG #room :"), 0);
        EXPECT_EQ(server.lines[server.indexOf("PRIVMSG #room :")],
                  "PRIVMSG #room :«¬» Quorvel Player ¬ [love]");
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return !lines.isEmpty(); }));
        ASSERT_TRUE(server.roundTrip()); // an echo, if any, has come in by now
        EXPECT_EQ(lines, QStringList{"Carl: «¬» Quorvel Player ¬ [love]"});
        client.reset();
        room.reset();
        lines.clear();
        desktop::ResetDesktop();
    }
}

// A typed line too long for one message goes out in pieces; the room takes it whole, once,
// whether the server echoes the pieces or not.
TEST_F(IrcRoomTest, ALongOwnLineEntersTheRoomWholeOnce) {
    // One copy of the path is 41 characters but 46 bytes in UTF-8, so 16 copies and ".dir " make
    // 741 bytes. An IRC message holds 512 with its line end, so the line cannot go out in one
    // piece. The multi-byte letters make a cut inside a character possible, which the comparison
    // with the whole line would show.
    const QString folder = QStringLiteral("/home/carl/Müsik für den Abend – Ölbilder").repeated(16);
    const QString line = QStringLiteral(".dir ") + folder;
    ASSERT_GT(line.toUtf8().size(), 600);
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echo-message" : "no echo-message");
        server.capLs = {echo ? "echo-message multi-prefix" : "multi-prefix"};
        join();
        hostlink::SendChatLine(line);
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return !lines.isEmpty(); }));
        EXPECT_GE(std::count_if(server.lines.begin(), server.lines.end(),
                                [](const QByteArray& l) { return l.startsWith("PRIVMSG #room :"); }),
                  2)
            << "sent in pieces";
        // Anything the pieces' echoes brought would come before a line the server sends now.
        server.send(":Op!o@h PRIVMSG #room :after");
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return lines.contains("Op: after"); }));
        EXPECT_EQ(lines, (QStringList{QStringLiteral("Carl: ") + line, "Op: after"}));
        client.reset();
        room.reset();
        lines.clear();
        desktop::ResetDesktop();
    }
}

// Played-back lines (a bouncer's buffer, lines older than our join) are shown as history
// and never enter the room text that the player obeys: known by their time where the
// server tells it, else by the bouncer's markers around them.
TEST_F(IrcRoomTest, HistoryIsShownButNeverEntersTheRoomText) {
    // The capabilities the server offers, and the raw lines it plays back once the room is joined.
    struct Case {
        const char* caps;
        QList<QByteArray> played;
    };
    // The old lines carry the user's own nick, the case where a mistake costs most: taken as new,
    // .exit would read as a command the user has just given.
    const Case cases[] = {
        {"echo-message multi-prefix server-time",
         {"@time=2020-05-17T21:04:09.000Z :Carl!u@h PRIVMSG #room :.vol 10",
          "@time=2020-05-17T21:04:10.000Z :Carl!u@h PRIVMSG #room :.exit"}},
        {"echo-message multi-prefix",
         {":***!znc@znc.in PRIVMSG #room :Buffer Playback...",
          ":Carl!u@h PRIVMSG #room :.vol 10", ":Carl!u@h PRIVMSG #room :.exit",
          ":***!znc@znc.in PRIVMSG #room :Playback Complete."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        server.capLs = {c.caps};
        join();
        QStringList history;
        QObject::connect(&*client, &ChatClient::roomHistory,
                         [&](const QString& n, const QString& t, bool, const QDateTime&) {
                             history << n + ": " + t;
                         });
        for (const QByteArray& line : c.played)
            server.send(line);
        // Sent after the played lines, so once it is in the room they have all been handled. It
        // also shows that the room goes back to taking lines as live after a playback.
        server.send(":Op!o@h PRIVMSG #room :said now");
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return lines.contains("Op: said now"); }));
        EXPECT_FALSE(lines.contains("Carl: .vol 10")) << lines.join('\n').toStdString();
        EXPECT_FALSE(lines.contains("Carl: .exit")) << lines.join('\n').toStdString();
        EXPECT_TRUE(history.contains("Carl: .vol 10")) << history.join('\n').toStdString();
        EXPECT_TRUE(history.contains("Carl: .exit")) << history.join('\n').toStdString();
        client.reset();
        room.reset();
        lines.clear();
        desktop::ResetDesktop();
    }
}

TEST_F(IrcRoomTest, ARefusedChannelIsPassedOnAsGivingUp) {
    server.joinError = 474;
    // The room is set up by hand because join waits for it to open, which does not happen here.
    room.emplace(settings());
    QStringList reasons;
    QObject::connect(&*room, &IrcRoom::gaveUp, [&](const QString& r) { reasons << r; });
    room->open();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return !reasons.isEmpty(); }));
    EXPECT_TRUE(reasons.first().contains(QStringLiteral("#room"))) << reasons.first().toStdString();
    EXPECT_FALSE(room->isOpen());
}

// A server restart: the room, its window and who is signed on stay while the connection
// gets back in, and what the program says meanwhile goes out after the rejoin.
TEST_F(IrcRoomTest, ALostLinkKeepsTheRoomAndWhatIsSaidMeanwhileGoesAfterTheRejoin) {
    irc::ConnectionSettings s = settings();
    s.reconnectMinMs = s.reconnectMaxMs = 400;
    join(s);
    const auto window = hostlink::LocateChatWindow();
    ASSERT_NE(window, 0u);
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return hasStatus(QStringLiteral("disconnected")); }));
    EXPECT_TRUE(room->isOpen());
    EXPECT_EQ(hostlink::LocateChatWindow(), window);
    EXPECT_EQ(hostlink::SignedOnName(), "Carl");
    hostlink::SendChatLine(QStringLiteral("said while out"));
    const int said = server.waitForLine("PRIVMSG #room :said while out");
    ASSERT_GE(said, 0);
    EXPECT_LT(server.indexOf("JOIN #room", server.indexOf("JOIN #room") + 1), said);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return lines.contains("Carl: said while out"); }));
    EXPECT_TRUE(hasStatus(QStringLiteral("joined #room")));
}

// With the link down and the lines that may wait for it all waiting, a line more is
// refused, and the refusal says which line it was.
TEST_F(IrcRoomTest, ALineRefusedWhileTheLinkIsDownIsNamed) {
    irc::ConnectionSettings s = settings();
    s.reconnectMinMs = s.reconnectMaxMs = 60000;
    join(s);
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return hasStatus(QStringLiteral("disconnected")); }));
    for (int i = 1; i <= 100; ++i)
        hostlink::SendChatLine(QStringLiteral("waiting %1").arg(i));
    hostlink::SendChatLine(QStringLiteral("«¬» [12) one more song with a long name of its own.mp3]"));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return hasStatus(QStringLiteral("not sent")); }));
    EXPECT_EQ(statuses.filter(u"not sent"_qs),
              QStringList{u"not in #room: the line was not sent: \"«¬» [12) one more song with "
                          u"a long name…\""_qs});
}

// Refused on the way back in (banned meanwhile): the room closes, as on a first refusal.
TEST_F(IrcRoomTest, ARejoinRefusedClosesTheRoom) {
    join();
    server.joinError = 474;
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return !room->isOpen(); }));
    EXPECT_EQ(hostlink::LocateChatWindow(), 0u);
    EXPECT_EQ(hostlink::SignedOnName(), "");
}

TEST_F(IrcRoomTest, RefusedLinesAreToldNotLost) {
    join();
    // The hook answers only messages; it returns false for other lines, so that the rest of the
    // session is not refused as well.
    server.onLine = [&](const QByteArray& line) {
        if (!line.startsWith("PRIVMSG"))
            return false;
        server.send(":srv 404 Carl #room :Cannot send to channel");
        return true;
    };
    hostlink::SendChatLine(QStringLiteral("hello"));
    ASSERT_TRUE(ScriptedServer::waitFor([&] {
        // Either the number or the server's own words will do, so the exact wording of the status
        // stays free.
        return hasStatus(QStringLiteral("404")) || hasStatus(QStringLiteral("Cannot send"));
    }));
}

TEST_F(IrcRoomTest, LeavingSendsTheQueuedLinesBeforeQuitAndSignsOffAtOnce) {
    join();
    // Eight lines in a row leave the room something to drain when the leave begins.
    for (int i = 0; i < 8; ++i)
        hostlink::SendChatLine(QStringLiteral("line %1").arg(i));
    // The first number is the time allowed for sending what is queued, the second the bound on the
    // whole wait, both in milliseconds.
    EXPECT_TRUE(chatclient::LeaveAndWait(*room, 5000, 10000));
    EXPECT_EQ(hostlink::SignedOnName(), "");
    hostlink::SendChatLine(QStringLiteral("after the end"));
    const int quit = server.indexOf("QUIT");
    ASSERT_GE(quit, 0);
    // The last queued line stands directly before QUIT, so the queue was emptied first and nothing
    // slipped in between.
    EXPECT_EQ(server.indexOf("PRIVMSG #room :line 7"), quit - 1);
    EXPECT_EQ(server.indexOf("PRIVMSG #room :after"), -1);
}

} // namespace

// What the user types (the console, the chat window) goes ahead of what the program has
// queued through the same entry box, on the same pace; a line given up on is told, never
// shown as said.
TEST_F(IrcRoomTest, TypedLinesGoAheadOfTheProgramsAndLostOnesAreTold) {
    server.capLs = {"multi-prefix"};
    irc::ConnectionSettings s = settings();
    s.burstLines = 1;
    s.lineIntervalMs = 200;
    room.emplace(s);
    client.emplace(*room);
    QObject::connect(&*room, &IrcRoom::status, [this](const QString& t) { statuses << t; });
    QObject::connect(&*client, &ChatClient::roomLine,
                     [this](const QString& n, const QString& t) { lines << n + ": " + t; });
    room->open();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return room->isOpen(); }));
    for (int i = 0; i < 4; ++i)
        hostlink::SendChatLine(QStringLiteral("offer %1").arg(i));
    client->typeLine(QStringLiteral(".pause"));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :offer 3"), 0);
    QByteArrayList order;
    for (const QByteArray& l : server.lines)
        if (l.startsWith("PRIVMSG"))
            order << l.mid(15);
    EXPECT_EQ(order, (QByteArrayList{"offer 0", ".pause", "offer 1", "offer 2", "offer 3"}));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return lines.size() == 5; }));
    EXPECT_EQ(lines[1], "Carl: .pause");
    EXPECT_EQ(lines.count(u"Carl: .pause"_qs), 1); // its delivery does not say it again

    // Refused twice (a moderated channel): not said, and told.
    server.onLine = [&](const QByteArray& line) {
        if (!line.startsWith("PRIVMSG"))
            return false;
        server.send(":srv 404 Carl #room :Cannot send to channel");
        return true;
    };
    hostlink::SendChatLine(QStringLiteral("muted"));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return hasStatus(u"not delivered to #room: muted"_qs); }));
    EXPECT_EQ(lines.size(), 5);
}
