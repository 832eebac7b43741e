#include "common/textcodec.h"
#include "irc/ircconnection.h"
#include "irc/message.h"
#include "scriptedserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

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
    QStringList events; // statuses and states in the order they came
    int closed = 0, drained = 0;

    void attach(IrcConnection& c) {
        QObject::connect(&c, &IrcConnection::status, [this](const QString& s) {
            statuses << s;
            events << s;
        });
        QObject::connect(&c, &IrcConnection::serverNotice,
                         [this](const QString& s) { notices << s; });
        QObject::connect(&c, &IrcConnection::nickChanged, [this](const QString& s) { nicks << s; });
        QObject::connect(&c, &IrcConnection::stateChanged, [this](State s) {
            states << s;
            events << u"state %1"_qs.arg(int(s));
        });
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
        start(server.clientSettings());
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
    // Each status line comes before the state change it tells of.
    EXPECT_EQ(rec.events.indexOf(u"joined #room"_qs) + 1,
              rec.events.indexOf(u"state %1"_qs.arg(int(State::Joined))));
    EXPECT_EQ(rec.events.indexOf(u"registered as Carl"_qs) + 1,
              rec.events.indexOf(u"state %1"_qs.arg(int(State::Registered))));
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

TEST_F(IrcConnectionTest, NickTooLongWithUnderscoresIsShortened) {
    server.takenNicks = {"Carlsberg"};
    server.onLine = [&](const QByteArray& line) {
        if (line.startsWith("NICK ") && line.size() > 5 + 9) {
            server.send(":srv 432 * " + line.mid(5) + " :Nickname too long, max. 9 characters");
            return true;
        }
        return false;
    };
    auto s = server.clientSettings();
    s.nick = u"Carlsberg"_qs;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_EQ(connection->nick(), u"Carlsber_");
    EXPECT_TRUE(rec.hasStatus(u"nick Carlsberg_ refused, trying Carlsber_"_qs));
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
    start(server.clientSettings());
    ASSERT_TRUE(rec.waitStatus(u"cannot join #room: banned"_qs));
    EXPECT_FALSE(connection->sendChannelText(u"x"_qs));
    EXPECT_EQ(connection->state(), State::Registered);
}

TEST_F(IrcConnectionTest, MalformedServerLinesAreSurvived) {
    startJoined();
    const QByteArray lines[] = {
        "",
        "@",
        ":",
        "@ :",
        ": :",
        "353",
        ":srv 353",
        ":srv 353 Carl = #room",
        ":srv 366",
        "JOIN",
        ":x JOIN",
        "PART",
        ":Op!o@h PART",
        "KICK",
        ":Op KICK #room",
        "NICK",
        ":Op NICK",
        "QUIT",
        "PRIVMSG",
        ":Dave PRIVMSG #room",
        ":Dave PRIVMSG",
        "CAP",
        ":srv CAP Carl LS",
        "AUTHENTICATE",
        "PING",
        ":srv 001",
        ":srv 005 Carl",
        ":srv 005 Carl PREFIX=(ov LINELEN=",
        ":srv 474",
        ":srv 404",
        ":srv 433",
        "KILL",
        "NOTICE",
        ":srv 396 Carl",
        QByteArray("PRIVMSG #room :nul\0byte", 23),
        QByteArray("\0\0\0", 3),
        ":Dave!d@h PRIVMSG #room :" + QByteArray(10000, 'x'),
        QByteArray(10000, ' '),
        "@" + QByteArray(10000, ';') + " PING x",
        ":" + QByteArray(10000, '!') + " JOIN #room",
    };
    for (const QByteArray& line : lines)
        server.send(line);
    server.send(":Dave!d@h PRIVMSG #room :still here");
    ASSERT_TRUE(ScriptedServer::waitFor(
        [&] { return !rec.said.isEmpty() && rec.said.last().text == u"still here"; }));
    EXPECT_EQ(connection->state(), State::Joined);
    EXPECT_TRUE(connection->sendChannelText(u"and me"_qs));
    EXPECT_GE(server.waitForLine("PRIVMSG #room :and me"), 0);
}

TEST_F(IrcConnectionTest, EndlessLineDropsTheConnection) {
    startJoined();
    server.send(QByteArray(2 << 20, 'x')); // no line end in sight
    ASSERT_TRUE(rec.waitStatus(u"disconnected: the server sent an overlong line, retry in"_qs))
        << rec.statuses.join(u'\n').toStdString();
    ASSERT_TRUE(waitJoined(*connection));
}

TEST_F(IrcConnectionTest, AnswersPing) {
    startJoined();
    server.send("PING :abc def");
    EXPECT_GE(server.waitForLine("PONG :abc def"), 0);
}

} // namespace

namespace {

TEST_F(IrcConnectionTest, SaslPlainAfterMultiLineCapLs) {
    server.capLs = {"multi-prefix sasl=PLAIN,EXTERNAL", "echo-message", "away-notify"};
    server.saslAccount = "carl-account";
    server.saslPassword = "s3cret pw";
    secret = u"s3cret pw"_qs;
    auto s = server.clientSettings();
    s.account = u"carl-account"_qs;
    s.password = "s3cret pw";
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_TRUE(server.saslSucceeded);
    EXPECT_EQ(server.lines.mid(0, 6),
              (QList<QByteArray>{
                  "CAP LS 302", "CAP REQ :sasl echo-message multi-prefix", "NICK Carl",
                  "USER quorvel 0 * :Quorvel Player", "AUTHENTICATE PLAIN",
                  "AUTHENTICATE " + irc::saslPlainPayloads("carl-account", "s3cret pw").first()}));
    EXPECT_LT(server.indexOf("AUTHENTICATE"), server.indexOf("CAP END"));
    EXPECT_EQ(server.indexOf("PASS"), -1);
    EXPECT_TRUE(rec.hasStatus(u"SASL login succeeded"_qs));
}

TEST_F(IrcConnectionTest, SaslLongPasswordGoesInPieces) {
    server.capLs = {"sasl"};
    server.saslAccount = "Carl";
    server.saslPassword = QByteArray(290, 'p'); // 300 bytes in all: exactly 400 in base64
    secret = QString::fromLatin1(server.saslPassword);
    auto s = server.clientSettings();
    s.password = server.saslPassword;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_TRUE(server.saslSucceeded);
    EXPECT_GE(server.indexOf("AUTHENTICATE +"), 0);
}

TEST_F(IrcConnectionTest, SaslFailureIsReportedWithoutThePassword) {
    server.capLs = {"sasl echo-message"};
    server.saslAccount = "Carl";
    server.saslPassword = "right";
    secret = u"wrong-secret"_qs;
    auto s = server.clientSettings();
    s.password = "wrong-secret";
    start(s);
    ASSERT_TRUE(rec.waitStatus(u"SASL login failed"_qs));
    ASSERT_TRUE(waitJoined(*connection)); // the server lets us in without an account
    EXPECT_FALSE(server.saslSucceeded);
    // Even a server that repeats the password does not get it shown.
    server.send(":srv NOTICE Carl :your password was wrong-secret");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return !rec.notices.isEmpty(); }));
    EXPECT_EQ(rec.notices.last(), u"srv: your password was ***"_qs);
}

TEST_F(IrcConnectionTest, PasswordGoesAsPassBeforeNickWithoutSasl) {
    for (bool withCap : {true, false}) {
        SCOPED_TRACE(withCap);
        ScriptedServer plain;
        if (!withCap)
            plain.capLs.clear();
        plain.requiredPass = "pass word";
        auto s = plain.clientSettings();
        s.password = "pass word";
        IrcConnection c(s);
        Recorder r;
        r.attach(c);
        c.open();
        ASSERT_TRUE(waitJoined(c));
        const int pass = plain.indexOf("PASS");
        ASSERT_GE(pass, 0);
        EXPECT_EQ(plain.lines[pass], "PASS :pass word");
        EXPECT_LT(pass, plain.indexOf("NICK"));
        EXPECT_LT(pass, plain.indexOf("USER"));
        EXPECT_EQ(plain.indexOf("AUTHENTICATE"), -1);
        for (const QString& line : r.statuses)
            EXPECT_FALSE(line.contains(u"pass word"_qs));
    }
}

TEST_F(IrcConnectionTest, NoCapAnswerAtAllStillRegisters) {
    server.onLine = [](const QByteArray& line) { return line.startsWith("CAP"); };
    auto s = server.clientSettings();
    s.capWaitMs = 100;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_EQ(server.lines[0], "CAP LS 302");
    EXPECT_EQ(server.lines[1], "NICK Carl");
}

TEST_F(IrcConnectionTest, PacesLinesInOrderWithPongAhead) {
    server.capLs = {"multi-prefix"};
    auto s = server.clientSettings();
    s.burstLines = 3;
    s.lineIntervalMs = 80;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(connection->sendChannelText(u"line %1"_qs.arg(i)));
    EXPECT_EQ(connection->queuedLines(), 7);
    EXPECT_EQ(rec.ownCount(u"line 2"_qs), 1);
    EXPECT_EQ(rec.ownCount(u"line 3"_qs), 0); // reported when written, not when queued
    server.send("PING :now");
    ASSERT_GE(server.waitForLine("PRIVMSG #room :line 9"), 0);
    QList<QByteArray> sent;
    for (const QByteArray& line : server.lines)
        if (line.startsWith("PRIVMSG"))
            sent << line;
    ASSERT_EQ(sent.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(sent[i], "PRIVMSG #room :line " + QByteArray::number(i));
    EXPECT_LT(server.indexOf("PONG"), server.indexOf("PRIVMSG #room :line 9"));
    EXPECT_TRUE(ScriptedServer::waitFor([&] { return rec.drained > 0; }));
    EXPECT_EQ(connection->queuedLines(), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rec.ownCount(u"line %1"_qs.arg(i)), 1);
}

TEST_F(IrcConnectionTest, LongLinesSplitWithinTheRelayedLimit) {
    for (QByteArray isupport : {QByteArray("NICKLEN=30"), QByteArray("LINELEN=300")}) {
        SCOPED_TRACE(isupport.toStdString());
        ScriptedServer srv;
        srv.isupport = isupport;
        srv.userHost = "~quorvel@a-rather-long-host-name.example.org";
        IrcConnection c(srv.clientSettings());
        Recorder r;
        r.attach(c);
        c.open();
        ASSERT_TRUE(waitJoined(c));
        QString text;
        for (int i = 0; i < 120; ++i)
            text += u"w\u00f6rd\U0001F3B5 "_qs;
        text += u"end\r\nQUIT :x\nPRIVMSG #other :x"_qs;
        ASSERT_TRUE(c.sendChannelText(text));
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return c.queuedLines() == 0 && r.drained; }));
        ASSERT_TRUE(
            ScriptedServer::waitFor([&] { return srv.lines.last().endsWith("#other :x"); }));
        QByteArray joined;
        int pieces = 0;
        const int limit = isupport.startsWith("LINELEN") ? 300 : 512;
        for (const QByteArray& line : srv.lines) {
            if (line.startsWith("QUIT") || line.startsWith("PRIVMSG #other"))
                ADD_FAILURE() << "line broken out: " << line.toStdString();
            if (!line.startsWith("PRIVMSG #room :"))
                continue;
            ++pieces;
            const QByteArray relayed = ":" + srv.prefix() + " " + line + "\r\n";
            EXPECT_LE(relayed.size(), limit);
            const QByteArray piece = line.mid(15);
            EXPECT_TRUE(common::isValidUtf8(piece));
            joined += piece;
        }
        EXPECT_GE(pieces, 3);
        QString expected = text;
        expected.replace(u'\r', u' ').replace(u'\n', u' ');
        EXPECT_EQ(QString::fromUtf8(joined), expected);
        // Reported once each, when echoed back.
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return r.said.size() == pieces; }));
        QString reported;
        for (const Said& s : r.said)
            reported += s.text;
        EXPECT_EQ(reported.toStdString(), expected.toStdString());
    }
}

TEST_F(IrcConnectionTest, ServerRefusalsAreShown) {
    startJoined();
    server.send(":srv 404 Carl #room :Cannot send to channel");
    server.send(":srv 482 Carl #room :You're not channel operator");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.notices.size() >= 2; }));
    EXPECT_EQ(rec.notices, (QStringList{u"#room: Cannot send to channel (404)"_qs,
                                        u"#room: You're not channel operator (482)"_qs}));
}

TEST_F(IrcConnectionTest, BannedStopsRejoining) {
    server.joinError = 474;
    auto s = server.clientSettings();
    start(s);
    ASSERT_TRUE(rec.waitStatus(u"cannot join #room: banned"_qs));
    server.send(":Op!o@h KICK #room Carl :again");      // not in the channel: nothing to rejoin
    ScriptedServer::waitFor([] { return false; }, 300); // time for a wrong rejoin to show
    int joins = 0;
    for (const QByteArray& line : server.lines)
        joins += line.startsWith("JOIN");
    EXPECT_EQ(joins, 1);
    EXPECT_EQ(connection->state(), State::Registered);
    EXPECT_TRUE(server.connected());
}

TEST_F(IrcConnectionTest, KickedRejoins) {
    startJoined();
    const int firstJoin = server.indexOf("JOIN");
    server.send(":Op!o@h KICK #room Carl :behave");
    ASSERT_TRUE(rec.waitStatus(u"kicked from #room by Op (behave), rejoining in 0 s"_qs));
    EXPECT_GE(server.waitForLine("JOIN #room", firstJoin + 1), 0);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_TRUE(rec.states.contains(State::Registered));
    EXPECT_EQ(server.connections, 1);
}

TEST_F(IrcConnectionTest, ReconnectsAndRejoinsAfterTheServerDropsUs) {
    startJoined();
    int retryAtStatus = -2;
    QObject::connect(connection.get(), &IrcConnection::status, [&](const QString& line) {
        if (line.contains(u"retry in"_qs))
            retryAtStatus = connection->retryInMs();
    });
    server.send("ERROR :Closing link: restart");
    server.drop();
    ASSERT_TRUE(rec.waitStatus(u"disconnected: Closing link: restart, retry in"_qs));
    EXPECT_GE(retryAtStatus, 0);
    EXPECT_LE(retryAtStatus, 80);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2; }));
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_TRUE(connection->members().contains(u"Carl"_qs));
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 3; }));
    ASSERT_TRUE(waitJoined(*connection));
    server.send(":Oper!o@h KILL Carl :spamming");
    server.send("ERROR :Closing link: Carl[h] (Killed)");
    server.drop();
    ASSERT_TRUE(rec.waitStatus(u"disconnected: killed: spamming, retry in"_qs));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 4; }));
    ASSERT_TRUE(waitJoined(*connection));
    // After a successful join the wait starts small again: never more than the first delay.
    EXPECT_TRUE(
        rec.statuses.filter(u"disconnected: connection closed by the server, retry in 0 s"_qs)
            .size() == 1);
}

TEST_F(IrcConnectionTest, QueuedLinesWaitForTheRejoin) {
    server.capLs.clear();
    auto s = server.clientSettings();
    s.burstLines = 2;
    s.lineIntervalMs = 60000;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    for (const auto* text : {u"a", u"b", u"c"})
        connection->sendChannelText(QString::fromUtf16(text));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :b"), 0) << server.lines.join("|").toStdString();
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2; }));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :c"), 0); // a new connection: a new burst
    EXPECT_LT(server.indexOf("JOIN"), server.indexOf("PRIVMSG"));
    for (const auto* text : {u"a", u"b", u"c"})
        EXPECT_EQ(rec.ownCount(QString::fromUtf16(text)), 1);
    EXPECT_EQ(std::count_if(server.allLines.begin(), server.allLines.end(),
                            [](const QByteArray& l) { return l.startsWith("PRIVMSG"); }),
              3);
}

TEST_F(IrcConnectionTest, IdlePingKeepsALiveServerAndDropsADeadOne) {
    auto s = server.clientSettings();
    s.idlePingMs = 100;
    s.pingTimeoutMs = 200;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    const int first = server.waitForLine("PING");
    ASSERT_GE(first, 0);
    ASSERT_GE(server.waitForLine("PING", first + 1), 0); // answered, so asked again later
    EXPECT_EQ(server.connections, 1);
    server.answerPing = false;
    ASSERT_TRUE(rec.waitStatus(u"disconnected: no answer to PING"_qs));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2; }));
}

TEST_F(IrcConnectionTest, RegistrationTimesOut) {
    server.welcome = false;
    auto s = server.clientSettings();
    s.registrationTimeoutMs = 200;
    start(s);
    ASSERT_TRUE(rec.waitStatus(u"disconnected: registration timed out, retry in"_qs));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections >= 2; }));
}

TEST_F(IrcConnectionTest, CloseDeliversQueuedLinesThenQuits) {
    server.capLs.clear();
    auto s = server.clientSettings();
    s.burstLines = 1;
    s.lineIntervalMs = 30;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    for (int i = 0; i < 4; ++i)
        connection->sendChannelText(u"bye %1"_qs.arg(i));
    connection->close(5000, u"see you"_qs);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.closed == 1; }));
    EXPECT_EQ(connection->state(), State::Closed);
    const int quit = server.indexOf("QUIT");
    ASSERT_GE(quit, 0);
    EXPECT_EQ(server.lines[quit], "QUIT :see you");
    EXPECT_EQ(server.lines.mid(quit - 4, 4),
              (QList<QByteArray>{"PRIVMSG #room :bye 0", "PRIVMSG #room :bye 1",
                                 "PRIVMSG #room :bye 2", "PRIVMSG #room :bye 3"}));
    EXPECT_FALSE(connection->sendChannelText(u"late"_qs));
}

TEST_F(IrcConnectionTest, NothingFollowsQuit) {
    server.capLs.clear();
    startJoined();
    server.onLine = [&](const QByteArray& line) { return line.startsWith("QUIT"); }; // stays open
    // A listener that says more while the connection closes.
    QObject::connect(connection.get(), &IrcConnection::channelMessage, [&](auto&&...) {
        connection->close();
        connection->sendChannelText(u"after close"_qs);
    });
    connection->sendChannelText(u"last"_qs);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.closed == 1; }));
    const int quit = server.indexOf("QUIT");
    ASSERT_GE(quit, 0);
    EXPECT_EQ(server.lines.size(), quit + 1) << server.lines.last().toStdString();
}

TEST_F(IrcConnectionTest, CloseDrainIsBounded) {
    auto s = server.clientSettings();
    s.burstLines = 1;
    s.lineIntervalMs = 60000;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    for (int i = 0; i < 3; ++i)
        connection->sendChannelText(u"bye %1"_qs.arg(i));
    connection->close(100);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.closed == 1; }));
    EXPECT_GE(server.indexOf("QUIT"), 0);
    EXPECT_GE(server.indexOf("PRIVMSG #room :bye 0"), 0);
    EXPECT_EQ(server.indexOf("PRIVMSG #room :bye 1"), -1);
}

TEST_F(IrcConnectionTest, CloseWhileNotConnectedEndsAtOnce) {
    auto s = server.clientSettings();
    s.server.port = 1; // nothing listens there
    start(s);
    ASSERT_TRUE(rec.waitStatus(u"disconnected:"_qs));
    connection->close();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.closed == 1; }));
    EXPECT_EQ(connection->state(), State::Closed);
}

} // namespace

namespace {

// A self-signed certificate made for this run.
class IrcTlsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        const QString key = dir->filePath(u"key.pem"_qs), cert = dir->filePath(u"cert.pem"_qs);
        QProcess openssl;
        openssl.start(u"openssl"_qs,
                      {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
                       u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-keyout"_qs, key,
                       u"-out"_qs, cert, u"-days"_qs, u"2"_qs, u"-subj"_qs, u"/CN=localhost"_qs,
                       u"-addext"_qs, u"subjectAltName=IP:127.0.0.1"_qs});
        openssl.waitForFinished(60000);
        QFile keyFile(key), certFile(cert);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return;
        tls = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
        const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
        tls->setLocalCertificate(certificate);
        tls->setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        fingerprint = certificate.digest(QCryptographicHash::Sha256);
        self = new QSslCertificate(certificate);
    }
    static void TearDownTestSuite() {
        delete tls;
        delete dir;
        delete self;
        self = nullptr;
        tls = nullptr;
        dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(QSslSocket::supportsSsl());
        ASSERT_TRUE(tls) << "openssl could not make a certificate";
        server = std::make_unique<ScriptedServer>(tls);
    }
    std::unique_ptr<IrcConnection> connect(const QByteArray& wantedFingerprint) {
        auto s = server->clientSettings();
        s.server.tls = true;
        s.fingerprint = wantedFingerprint;
        auto c = std::make_unique<IrcConnection>(s);
        rec.attach(*c);
        c->open();
        return c;
    }
    // Refused: no line reached the server, and no second try followed.
    void expectRefused(IrcConnection& c, const QString& reason) {
        ASSERT_TRUE(rec.waitStatus(u"disconnected: "_qs + reason))
            << rec.statuses.join(u'\n').toStdString();
        EXPECT_TRUE(rec.statuses.last().endsWith(u", not retrying"_qs))
            << rec.statuses.last().toStdString();
        ScriptedServer::waitFor([] { return false; }, 200); // time for a wrong retry to show
        EXPECT_EQ(c.state(), State::Disconnected);
        EXPECT_EQ(c.retryInMs(), -1);
        EXPECT_LE(server->connections, 1);
        EXPECT_TRUE(server->allLines.isEmpty());
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline QSslConfiguration* tls = nullptr;
    static inline QByteArray fingerprint;
    static inline QSslCertificate* self = nullptr;
    std::unique_ptr<ScriptedServer> server;
    Recorder rec;
};

TEST_F(IrcTlsTest, AcceptsTheCertificateWithTheFingerprint) {
    auto c = connect(fingerprint);
    ASSERT_TRUE(waitJoined(*c)) << rec.statuses.join(u'\n').toStdString();
    EXPECT_TRUE(rec.hasStatus(u"(TLS)"_qs));
    c->sendChannelText(u"over TLS"_qs);
    EXPECT_GE(server->waitForLine("PRIVMSG #room :over TLS"), 0);
}

TEST_F(IrcTlsTest, RefusesAnyOtherFingerprint) {
    QByteArray other = fingerprint;
    other[0] = char(other[0] ^ 1);
    auto c = connect(other);
    expectRefused(*c, u"certificate fingerprint does not match"_qs);
}

TEST_F(IrcTlsTest, SystemStoreRefusesASelfSignedCertificate) {
    auto c = connect({});
    expectRefused(*c, u"certificate not trusted: "_qs);
    EXPECT_TRUE(rec.statuses.last().contains(u"self"_qs, Qt::CaseInsensitive))
        << rec.statuses.last().toStdString();
}

} // namespace

namespace {

// The same certificate, trusted as if a system authority had signed it.
class IrcTrustedTlsTest : public IrcTlsTest {
  protected:
    void SetUp() override {
        IrcTlsTest::SetUp();
        saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = saved;
        trusting.addCaCertificate(*self);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }
    QSslConfiguration saved;
};

TEST_F(IrcTrustedTlsTest, SystemStoreAcceptsATrustedCertificate) {
    auto c = connect({});
    ASSERT_TRUE(waitJoined(*c)) << rec.statuses.join(u'\n').toStdString();
}

TEST_F(IrcTrustedTlsTest, FingerprintRefusesEvenATrustedCertificate) {
    auto c = connect(QByteArray(32, 'x'));
    expectRefused(*c, u"certificate fingerprint does not match"_qs);
}

} // namespace
