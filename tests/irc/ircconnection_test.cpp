#include "irc/ircconnection.h"
#include "irc/message.h"
#include "scriptedserver.h"

#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

using irc::ConnectionSettings;
using irc::IrcConnection;
using irc::State;

namespace {

struct Said {
    QString nick, text;
    bool action, own;
    bool operator==(const Said&) const = default;
};
void PrintTo(const Said& s, std::ostream* os) {
    *os << s.nick.toStdString() << ": " << s.text.toStdString() << (s.action ? " [action]" : "")
        << (s.own ? " [own]" : "");
}

// Everything the connection reported.
struct Recorder {
    QStringList statuses, notices, nicks;
    QList<Said> said;
    QList<State> states;
    int closed = 0, drained = 0;

    void attach(IrcConnection& c) {
        QObject::connect(&c, &IrcConnection::status, [this](const QString& s) { statuses << s; });
        QObject::connect(&c, &IrcConnection::serverNotice,
                         [this](const QString& s) { notices << s; });
        QObject::connect(&c, &IrcConnection::nickChanged, [this](const QString& s) { nicks << s; });
        QObject::connect(&c, &IrcConnection::stateChanged, [this](State s) { states << s; });
        QObject::connect(&c, &IrcConnection::closed, [this] { ++closed; });
        QObject::connect(&c, &IrcConnection::drained, [this] { ++drained; });
        QObject::connect(&c, &IrcConnection::channelMessage,
                         [this](const QString& n, const QString& t, bool a, bool o) {
                             said.append({n, t, a, o});
                         });
    }
    bool hasStatus(const QString& part) const {
        for (const QString& s : statuses)
            if (s.contains(part))
                return true;
        return false;
    }
    bool waitStatus(const QString& part, int ms = 10000) const {
        return ScriptedServer::waitFor([&] { return hasStatus(part); }, ms);
    }
    int ownCount(const QString& text) const {
        int n = 0;
        for (const Said& s : said)
            n += s.own && s.text == text;
        return n;
    }
};

ConnectionSettings settingsFor(const ScriptedServer& server) {
    ConnectionSettings s;
    s.server.host = QStringLiteral("127.0.0.1");
    s.server.port = server.port();
    s.server.channel = QStringLiteral("#room");
    s.nick = QStringLiteral("Carl");
    s.lineIntervalMs = 20;
    s.reconnectMinMs = 20;
    s.reconnectMaxMs = 80;
    s.rejoinAfterKickMs = 50;
    s.capWaitMs = 2000;
    s.quitWaitMs = 500;
    s.registrationTimeoutMs = 10000;
    return s;
}

bool waitJoined(IrcConnection& c, int ms = 10000) {
    return ScriptedServer::waitFor([&] { return c.state() == State::Joined; }, ms);
}

class IrcConnectionTest : public ::testing::Test {
  protected:
    void start(ConnectionSettings s) {
        connection = std::make_unique<IrcConnection>(std::move(s));
        rec.attach(*connection);
        connection->open();
    }
    void startJoined() {
        start(settingsFor(server));
        ASSERT_TRUE(waitJoined(*connection));
    }
    void TearDown() override {
        if (connection && connection->state() != State::Closed) {
            connection->close(0);
            ScriptedServer::waitFor([&] { return rec.closed > 0; }, 5000);
        }
        if (secret.isEmpty())
            return;
        for (const QString& s : rec.statuses + rec.notices)
            EXPECT_FALSE(s.contains(secret)) << s.toStdString();
    }

    ScriptedServer server;
    Recorder rec;
    std::unique_ptr<IrcConnection> connection;
    QString secret;
};

TEST_F(IrcConnectionTest, RegistersWithCapsAndJoins) {
    startJoined();
    EXPECT_EQ(server.lines.mid(0, 6),
              (QList<QByteArray>{"CAP LS 302", "CAP REQ :echo-message multi-prefix message-tags",
                                 "NICK Carl", "USER quorvel 0 * :Quorvel Player", "CAP END",
                                 "JOIN #room"}));
    EXPECT_EQ(connection->nick(), u"Carl");
    EXPECT_EQ(rec.nicks, QStringList{u"Carl"_qs});
    EXPECT_EQ(connection->members(), (QStringList{u"Carl"_qs, u"Op"_qs, u"Voice"_qs}));
    EXPECT_EQ(connection->enabledCaps(),
              (QStringList{u"echo-message"_qs, u"multi-prefix"_qs, u"message-tags"_qs}));
    EXPECT_TRUE(rec.hasStatus(u"registered as Carl"_qs));
    EXPECT_TRUE(rec.hasStatus(u"joined #room"_qs));
    EXPECT_EQ(rec.states, (QList<State>{State::Connecting, State::Registering, State::Registered,
                                        State::Joined}));
}

TEST_F(IrcConnectionTest, ServerWithoutCapStillRegisters) {
    server.capLs.clear();
    startJoined();
    EXPECT_EQ(server.indexOf("CAP END"), -1);
    EXPECT_TRUE(connection->enabledCaps().isEmpty());
}

TEST_F(IrcConnectionTest, NickInUseTriesUnderscores) {
    server.takenNicks = {"Carl", "Carl_"};
    startJoined();
    EXPECT_EQ(connection->nick(), u"Carl__");
    EXPECT_EQ(rec.nicks, QStringList{u"Carl__"_qs});
    EXPECT_TRUE(rec.hasStatus(u"nick Carl in use, trying Carl_"_qs));
    EXPECT_TRUE(connection->members().contains(u"Carl__"_qs));
}

TEST_F(IrcConnectionTest, MembersFollowJoinPartQuitKickNick) {
    server.names = "@+Op +Voice %Half";
    startJoined();
    EXPECT_EQ(connection->members(), (QStringList{u"Carl"_qs, u"Op"_qs, u"Voice"_qs, u"Half"_qs}));
    server.send(":Dave!d@h JOIN #room");
    server.send(":Erin!e@h JOIN :#room");
    server.send(":Op!o@h NICK :Olga");
    server.send(":Voice!v@h PART #room :bye");
    server.send(":Half!x@h QUIT :gone");
    server.send(":Olga!o@h KICK #room Dave :out");
    server.send(":Zed!z@h JOIN #elsewhere");
    ASSERT_TRUE(ScriptedServer::waitFor([&] {
        return connection->members() == QStringList{u"Carl"_qs, u"Olga"_qs, u"Erin"_qs};
    }));
    server.send(":Carl!~quorvel@client.example NICK Carlos");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return connection->nick() == u"Carlos"; }));
    EXPECT_EQ(connection->members(), (QStringList{u"Carlos"_qs, u"Olga"_qs, u"Erin"_qs}));
    EXPECT_EQ(rec.nicks.last(), u"Carlos");
}

TEST_F(IrcConnectionTest, ChannelLinesArriveDecoded) {
    startJoined();
    server.send(":Dave!d@h PRIVMSG #room :hello \x02there\x02");
    server.send(":Dave!d@h PRIVMSG #ROOM :\x01"
                "ACTION waves\x01");
    server.send(":Dave!d@h PRIVMSG #room :caf\xe9 \x80");
    server.send(":Dave!d@h PRIVMSG Carl :private");
    server.send(":Dave!d@h PRIVMSG #room :\x01VERSION\x01");
    server.send("@time=2026-01-01T00:00:00Z :Dave!d@h PRIVMSG #room :tagged \xc3\xa9");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.said.size() >= 4; }));
    EXPECT_EQ(rec.said, (QList<Said>{{u"Dave"_qs, u"hello \x02there\x02"_qs, false, false},
                                     {u"Dave"_qs, u"waves"_qs, true, false},
                                     {u"Dave"_qs, QString::fromUtf8("café €"), false, false},
                                     {u"Dave"_qs, QString::fromUtf8("tagged é"), false, false}}));
}

TEST_F(IrcConnectionTest, OwnLineReportedOnceWithEchoMessage) {
    startJoined();
    ASSERT_TRUE(connection->enabledCaps().contains(u"echo-message"_qs));
    ASSERT_TRUE(connection->sendChannelText(u"hello room"_qs));
    ASSERT_TRUE(connection->sendChannelAction(u"dances"_qs));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.said.size() >= 2; }));
    server.send(":Dave!d@h PRIVMSG #room :after");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.said.size() >= 3; }));
    EXPECT_EQ(rec.said, (QList<Said>{{u"Carl"_qs, u"hello room"_qs, false, true},
                                     {u"Carl"_qs, u"dances"_qs, true, true},
                                     {u"Dave"_qs, u"after"_qs, false, false}}));
    EXPECT_GE(server.indexOf("PRIVMSG #room :\x01"
                             "ACTION dances\x01"),
              0);
}

TEST_F(IrcConnectionTest, OwnLineReportedOnceWhenWrittenWithoutEcho) {
    server.capLs = {"multi-prefix"};
    startJoined();
    ASSERT_TRUE(connection->sendChannelText(u"hello room"_qs));
    EXPECT_EQ(rec.ownCount(u"hello room"_qs), 1); // written at once: within the burst
    ASSERT_GE(server.waitForLine("PRIVMSG #room :hello room"), 0);
    server.send(":Dave!d@h PRIVMSG #room :after");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.said.size() >= 2; }));
    EXPECT_EQ(rec.ownCount(u"hello room"_qs), 1);
}

TEST_F(IrcConnectionTest, NotSentWhenNotJoined) {
    server.joinError = 474;
    start(settingsFor(server));
    ASSERT_TRUE(rec.waitStatus(u"cannot join #room: banned"_qs));
    EXPECT_FALSE(connection->sendChannelText(u"x"_qs));
    EXPECT_EQ(connection->state(), State::Registered);
}

TEST_F(IrcConnectionTest, AnswersPing) {
    startJoined();
    server.send("PING :abc def");
    EXPECT_GE(server.waitForLine("PONG :abc def"), 0);
}

} // namespace
