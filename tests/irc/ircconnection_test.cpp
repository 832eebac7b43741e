/*
 * Drives an IrcConnection against a ScriptedServer in the same process and checks both ends: the
 * lines the server received, and the signals the client gave, which a Recorder gathers into lists.
 * A test first sets the server's script (caps, taken nicks, answers) and the client's settings,
 * then opens the connection and waits on conditions. No answer arrives until such a wait runs the
 * event loop, so a check made between a call and the next wait sees only what the call did at
 * once. An onLine hook gets a client line before the server answers it and returns true when it
 * has dealt with the line itself. The TLS fixtures repeat the pattern over an encrypted link, with
 * a certificate generated for the run.
 */
#include "common/textcodec.h"
#include "irc/ircconnection.h"
#include "irc/message.h"
#include "scriptedserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/childprocess.h"

#include <algorithm>

using irc::ConnectionSettings;
using irc::IrcConnection;
using irc::State;

namespace {

// One line of channel talk in the form the tests compare. The defaulted operator== lets EXPECT_EQ
// compare whole lists, so a surplus or misplaced line fails a test just as a missing one does. The
// own flag separates a delivered line of ours from one that came through channelLine, even when
// both carry our nick.
struct Said {
    QString nick, text;
    bool action, own;
    bool operator==(const Said&) const = default;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as Said.
// A failed comparison then prints, for example, "Carl: dances [action] [own]" instead of raw
// bytes.
void PrintTo(const Said& s, std::ostream* os) {
    *os << s.nick.toStdString() << ": " << s.text.toStdString() << (s.action ? " [action]" : "")
        << (s.own ? " [own]" : "");
}

// Everything the connection reported.
struct Recorder {
    QStringList statuses, notices, nicks;
    QList<Said> said;
    QList<irc::ChannelLine> lines;
    QSet<quint64> actionIds; // ids of sendChannelAction, so that delivered lines show as actions
    QList<State> states;
    QStringList events; // statuses and states in the order they came
    // Counters, not flags, so that a test can insist on exactly one closed signal; drained is only
    // used as a yes or no.
    int closed = 0, drained = 0;

    // Call this before open(), or the first statuses and states are missed. The lambdas hold this
    // and are given no context object, so the connections last as long as the sender does: the
    // recorder must stay alive while the connection can still emit.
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
        // Others' lines as they come; ours when delivered, under our nick.
        QObject::connect(&c, &IrcConnection::channelLine, [this](const irc::ChannelLine& l) {
            // Here own is false even when the nick is ours: a line the same user typed in another
            // client arrives this way and counts as a line of the room.
            said.append({l.nick, l.text, l.action, false});
            lines.append(l);
        });
        QObject::connect(&c, &IrcConnection::channelTextDelivered,
                         [this, &c](quint64 id, const QString& t) {
                             // The signal carries only an id and the text. The nick is therefore
                             // read from the connection at the moment of delivery, and whether it
                             // was an action is looked up in actionIds, which the test has to fill
                             // itself.
                             said.append({c.nick(), t, actionIds.contains(id), true});
                         });
    }
    bool hasStatus(const QString& part) const {
        for (const QString& s : statuses)
            if (s.contains(part))
                return true;
        return false;
    }
    // Searches all statuses since attach(), so a text that was already reported satisfies it at
    // once. To wait for a second occurrence, wait on something that counts, such as
    // server.connections.
    bool waitStatus(const QString& part, int ms = 10000) const {
        return ScriptedServer::waitFor([&] { return hasStatus(part); }, ms);
    }
    // Returns a number because doubles matter as much as losses: 0 means the line is not confirmed
    // yet, 1 is the wanted result, and 2 would mean that one line was reported twice. The text
    // must match whole, unlike in hasStatus.
    int ownCount(const QString& text) const {
        int n = 0;
        for (const Said& s : said)
            n += s.own && s.text == text;
        return n;
    }
};

// Returns at once while the state is still Joined, which it is right after server.drop(), before
// the loop has run. Tests that expect a new link therefore wait first for server.connections to
// grow or for a disconnect status, and only then call this.
bool waitJoined(IrcConnection& c, int ms = 10000) {
    return ScriptedServer::waitFor([&] { return c.state() == State::Joined; }, ms);
}

// The connection is made in start() and not with the fixture, so that a test can change the
// server's script and the settings first. Tests that loop over cases build a server, recorder and
// connection of their own for each case, so that nothing carries over from one to the next.
class IrcConnectionTest : public ::testing::Test {
  protected:
    void start(ConnectionSettings s) {
        connection = std::make_unique<IrcConnection>(std::move(s));
        rec.attach(*connection);
        connection->open();
    }
    // The assertion inside needs a function that returns void, and when it fails it leaves only
    // this helper: the test body goes on.
    void startJoined() {
        start(server.clientSettings());
        ASSERT_TRUE(waitJoined(*connection));
    }
    // Closes with a drain time of 0, so that lines still queued do not hold up the end, and gives
    // the closed signal up to 5 s to arrive. Then, if the test has set secret, no recorded status
    // or notice may contain it; an empty secret skips that check, since each string contains the
    // empty one.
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

    // The order of these members matters. They are destroyed from the last to the first, so the
    // connection goes before the recorder its slots write to and before the server it talks to.
    ScriptedServer server;
    Recorder rec;
    std::unique_ptr<IrcConnection> connection;
    QString secret;
};

TEST_F(IrcConnectionTest, RegistersWithCapsAndJoins) {
    startJoined();
    // Compared as one block, so the order counts too: the caps are asked for before NICK and USER,
    // CAP END follows them, and JOIN comes last.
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
    // With an empty list the server offers no caps. No negotiation was opened, so there is none to
    // close, and CAP END must not be sent.
    server.capLs.clear();
    startJoined();
    EXPECT_EQ(server.indexOf("CAP END"), -1);
    EXPECT_TRUE(connection->enabledCaps().isEmpty());
}

TEST_F(IrcConnectionTest, NickInUseTriesUnderscores) {
    // Carl is refused, then Carl_, and Carl__ is accepted. nickChanged comes once, for the nick
    // that held; the tries in between show only as statuses.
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
        // "NICK " is 5 bytes, so this refuses any nick over 9. "Carlsberg" has exactly 9 and
        // passes here, but is taken; "Carlsberg_" has 10 and gets the 432. The client must then
        // make room for the underscore by dropping a letter, which gives "Carlsber_", 9 again.
        // Without the shortening it would go on offering longer nicks, all of them refused.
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
    // Op carries two prefixes and Half one, and all of them must be stripped from the names. The
    // expected result after the events below: Dave and Erin are added at the end, Op becomes Olga
    // in the same place, Voice parts, Half quits, Dave is kicked, and Zed joined another channel
    // and does not count. That leaves Carl, Olga, Erin.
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
    // Our own change of nick must reach the member list as well as nick(), and it keeps our place
    // at the front.
    EXPECT_EQ(connection->members(), (QStringList{u"Carlos"_qs, u"Olga"_qs, u"Erin"_qs}));
    EXPECT_EQ(rec.nicks.last(), u"Carlos");
}

TEST_F(IrcConnectionTest, ChannelLinesArriveDecoded) {
    startJoined();
    server.send(":Dave!d@h PRIVMSG #room :hello \x02there\x02");
    // The literal is broken after \x01 because a hex escape takes in as many hex digits as follow:
    // joined up, the A and C of ACTION would become part of the escape.
    server.send(":Dave!d@h PRIVMSG #ROOM :\x01"
                "ACTION waves\x01");
    // Not valid UTF-8, so the line is read as Windows-1252, where 0xE9 is é and 0x80 is the euro
    // sign. Latin-1 would turn 0x80 into a control character, which is why both bytes are in the
    // test. The tagged line below is valid UTF-8 and must be read as such.
    server.send(":Dave!d@h PRIVMSG #room :caf\xe9 \x80");
    server.send(":Dave!d@h PRIVMSG Carl :private");
    server.send(":Dave!d@h PRIVMSG #room :\x01VERSION\x01");
    server.send("@time=2026-01-01T00:00:00Z :Dave!d@h PRIVMSG #room :tagged \xc3\xa9");
    // The last line sent is one that must be reported. Once it is here, the private message and
    // the VERSION request have already been passed over, and the comparison of the whole list
    // shows that neither was reported.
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
    const quint64 action = connection->sendChannelAction(u"dances"_qs);
    ASSERT_TRUE(action);
    // Adding the id after the send is early enough: delivery is reported only once the echo has
    // come back, and that needs the event loop, which first runs in the wait below.
    rec.actionIds << action;
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.said.size() >= 2; }));
    // A line from someone else, sent after the echoes. When it has arrived, any second report of
    // our two lines would have arrived before it, so the list of three proves there was none.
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
    EXPECT_EQ(rec.ownCount(u"hello room"_qs), 0); // written, not yet known taken
    ASSERT_GE(server.waitForLine("PRIVMSG #room :hello room"), 0);
    // The answer to the PING written after it says the server has it.
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"hello room"_qs) == 1; }));
    server.send(":Dave!d@h PRIVMSG #room :after");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.said.size() >= 2; }));
    EXPECT_EQ(rec.ownCount(u"hello room"_qs), 1);
}

TEST_F(IrcConnectionTest, NotSentWhenNotJoined) {
    server.joinError = 474;
    // The client is registered but not in the channel. A send must then be turned down with 0
    // instead of being queued for a join that may not come.
    start(server.clientSettings());
    ASSERT_TRUE(rec.waitStatus(u"cannot join #room: banned"_qs));
    EXPECT_FALSE(connection->sendChannelText(u"x"_qs));
    EXPECT_EQ(connection->state(), State::Registered);
}

TEST_F(IrcConnectionTest, MalformedServerLinesAreSurvived) {
    startJoined();
    // Lines with missing parameters, empty parts, embedded NUL bytes or great length. The two
    // arrays with an explicit size need it: built from a plain literal they would stop at the
    // first NUL. "PRIVMSG #room :nul" is 18 bytes, the NUL makes 19 and "byte" 23.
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
    // No single line above has a result to check. This ordinary one shows that the parser is still
    // in step after all of them, and the send below shows the same for the other direction.
    server.send(":Dave!d@h PRIVMSG #room :still here");
    ASSERT_TRUE(ScriptedServer::waitFor(
        [&] { return !rec.said.isEmpty() && rec.said.last().text == u"still here"; }));
    EXPECT_EQ(connection->state(), State::Joined);
    EXPECT_TRUE(connection->sendChannelText(u"and me"_qs));
    EXPECT_GE(server.waitForLine("PRIVMSG #room :and me"), 0);
}

TEST_F(IrcConnectionTest, EndlessLineDropsTheConnection) {
    startJoined();
    // 2 << 20 is 2 MiB without a line end. The client must stop buffering at some bound and drop
    // the link, and since this is a fault of the link and not of the settings, it must also try
    // again.
    server.send(QByteArray(2 << 20, 'x')); // no line end in sight
    ASSERT_TRUE(rec.waitStatus(u"disconnected: the server sent an overlong line, retry in"_qs))
        << rec.statuses.join(u'\n').toStdString();
    ASSERT_TRUE(waitJoined(*connection));
}

TEST_F(IrcConnectionTest, AnswersPing) {
    startJoined();
    // The text contains a space, so the answer needs the colon as well; without it the server
    // would read "abc" and "def" as two parameters.
    server.send("PING :abc def");
    EXPECT_GE(server.waitForLine("PONG :abc def"), 0);
}

} // namespace

namespace {

TEST_F(IrcConnectionTest, SaslPlainAfterMultiLineCapLs) {
    // Three entries for a list that comes in several lines, so the client has to gather them all
    // before it picks. sasl is offered with its mechanisms as a value but is requested by its bare
    // name, and away-notify, which the client has no use for, is not requested.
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
    // CAP END lets the server complete the registration, so the login has to come before it. With
    // SASL in use the password must not go out a second time as PASS.
    EXPECT_LT(server.indexOf("AUTHENTICATE"), server.indexOf("CAP END"));
    EXPECT_EQ(server.indexOf("PASS"), -1);
    EXPECT_TRUE(rec.hasStatus(u"SASL login succeeded"_qs));
}

TEST_F(IrcConnectionTest, SaslLongPasswordGoesInPieces) {
    server.capLs = {"sasl"};
    server.saslAccount = "Carl";
    // The message holds the account twice, the password and two NUL separators: 4 + 4 + 290 + 2 =
    // 300 bytes, and 300 / 3 * 4 = 400 characters. SASL over IRC goes in pieces of 400, and a last
    // piece of exactly that size must be followed by an empty one, sent as "+". One byte less and
    // this edge would not be met.
    server.saslPassword = QByteArray(290, 'p'); // 300 bytes in all: exactly 400 in base64
    secret = QString::fromLatin1(server.saslPassword);
    auto s = server.clientSettings();
    s.password = server.saslPassword;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_TRUE(server.saslSucceeded);
    EXPECT_GE(server.indexOf("AUTHENTICATE +"), 0);
}

// A wrong password or a login the server cannot give is a configuration error: said once,
// without the password, and never retried; the account's password never goes out as PASS.
TEST_F(IrcConnectionTest, ConfigurationErrorsStopWithAReason) {
    struct Case {
        const char* name;
        QList<QByteArray> capLs;
        QByteArray account;   // given to the client
        QByteArray serverPass; // PASS the server wants
        QString reason;
        bool errorOnly = false; // the server says ERROR without 464
    };
    const Case cases[] = {
        {"wrong SASL password", {"sasl echo-message"}, "", "", u"SASL login failed"_qs},
        {"wrong SASL password, account", {"sasl"}, "carl", "", u"SASL login failed"_qs},
        {"wrong server password", {"echo-message"}, "", "right", u"refused the password"_qs},
        {"wrong server password, ERROR alone", {}, "", "right", u"refused the password"_qs, true},
        {"account, no SASL offered", {"echo-message"}, "carl", "", u"no SASL PLAIN"_qs},
        {"account, no CAP at all", {}, "carl", "", u"no SASL login"_qs},
        {"account, SASL refused", {"sasl"}, "carl", "", u"refused SASL"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer srv;
        srv.capLs = c.capLs;
        // Where the client is given no account, it logs in under its nick, so the server must know
        // "Carl" for the password to be the only thing wrong.
        srv.saslAccount = c.account.isEmpty() ? "Carl" : c.account;
        srv.saslPassword = "right";
        srv.requiredPass = c.serverPass;
        srv.refusePassWithErrorOnly = c.errorOnly;
        // True only for the case whose name ends in "refused": there sasl is offered, but the
        // request for it is turned down. Renaming that case changes what it tests.
        srv.nakCaps = QByteArray(c.name).endsWith("refused");
        auto s = srv.clientSettings();
        s.account = QString::fromUtf8(c.account);
        s.password = "wrong-secret";
        IrcConnection conn(s);
        Recorder r;
        r.attach(conn);
        QStringList gaveUp;
        QObject::connect(&conn, &IrcConnection::gaveUp, [&](const QString& why) { gaveUp << why; });
        conn.open();
        // gaveUp is waited for, not Disconnected, because a connection that is about to retry
        // passes through that state as well.
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return !gaveUp.isEmpty(); }))
            << r.statuses.mid(0, 4).join(u'|').toStdString() << " / "
            << srv.allLines.mid(0, 14).join('|').toStdString();
        EXPECT_TRUE(gaveUp[0].contains(c.reason)) << gaveUp[0].toStdString();
        EXPECT_TRUE(r.hasStatus(u"not retrying"_qs));
        EXPECT_EQ(conn.state(), State::Disconnected);
        // -1 says that no retry is armed; a pending one would give 0 or more.
        EXPECT_EQ(conn.retryInMs(), -1);
        // Nothing more happens: no new connection after what would have been several retries.
        ScriptedServer::waitFor([] { return false; }, 300);
        EXPECT_EQ(srv.connections, 1);
        EXPECT_EQ(gaveUp.size(), 1);
        if (!c.account.isEmpty())
            EXPECT_EQ(srv.indexOf("PASS"), -1);
        for (const QString& line : r.statuses + r.notices + gaveUp)
            EXPECT_FALSE(line.contains(u"wrong-secret"_qs)) << line.toStdString();
    }
}

TEST_F(IrcConnectionTest, ServerTextNeverShowsThePassword) {
    secret = u"the-secret"_qs;
    auto s = server.clientSettings();
    s.password = "the-secret";
    server.capLs = {"echo-message"};
    // The same text is the password and part of the server's notice, so the check that follows
    // covers text which comes from outside and not just the client's own messages. The fixture's
    // TearDown repeats it for all statuses and notices.
    server.requiredPass = "the-secret";
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    server.send(":srv NOTICE Carl :your password was the-secret");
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
        // The password has a space in it, so it must go as a trailing parameter with a colon;
        // otherwise the server would take "pass" alone. It has to come before NICK and USER, as
        // those complete the registration.
        EXPECT_EQ(plain.lines[pass], "PASS :pass word");
        EXPECT_LT(pass, plain.indexOf("NICK"));
        EXPECT_LT(pass, plain.indexOf("USER"));
        EXPECT_EQ(plain.indexOf("AUTHENTICATE"), -1);
        for (const QString& line : r.statuses)
            EXPECT_FALSE(line.contains(u"pass word"_qs));
    }
}

TEST_F(IrcConnectionTest, NoCapAnswerAtAllStillRegisters) {
    // The hook claims the CAP lines and answers none of them. The client cannot tell this from a
    // slow server, so after capWaitMs it has to go on with NICK, or it would hang until the
    // registration timeout.
    server.onLine = [](const QByteArray& line) { return line.startsWith("CAP"); };
    auto s = server.clientSettings();
    s.capWaitMs = 100;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_EQ(server.lines[0], "CAP LS 302");
    EXPECT_EQ(server.lines[1], "NICK Carl");
}

// A slow server or bouncer: each CAP answer comes within the wait, though both together
// take longer. The answer to REQ has its own wait, so the caps asked for are taken.
TEST_F(IrcConnectionTest, EachCapAnswerHasAWaitOfItsOwn) {
    // 600 ms twice is 1200, over the 1000 ms set as capWaitMs below, while each answer alone stays
    // well under it. With one wait for both, the second answer would come too late and the list of
    // caps would be empty.
    constexpr int kAnswerAfterMs = 600;
    server.onLine = [this](const QByteArray& line) {
        if (line == "CAP LS 302") {
            QTimer::singleShot(kAnswerAfterMs, &server, [this] {
                server.send(":srv CAP * LS :multi-prefix echo-message message-tags");
            });
            return true;
        }
        if (line.startsWith("CAP REQ")) {
            const QByteArray caps = line.mid(line.indexOf(':') + 1);
            QTimer::singleShot(kAnswerAfterMs, &server, [this, caps] {
                // The hook answers in the server's place, so it must also record the accepted caps
                // itself.
                for (const QByteArray& cap : caps.split(' '))
                    server.ackedCaps.insert(cap);
                server.send(":srv CAP * ACK :" + caps);
            });
            return true;
        }
        return false;
    };
    auto s = server.clientSettings();
    s.capWaitMs = 1000;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_EQ(connection->enabledCaps(),
              (QStringList{u"echo-message"_qs, u"multi-prefix"_qs, u"message-tags"_qs}));
}

TEST_F(IrcConnectionTest, PacesLinesInOrderWithPongAhead) {
    // Without echo-message a line is confirmed by the answer to a PING. That makes the three
    // stages of a line visible one by one: queued, written and confirmed.
    server.capLs = {"multi-prefix"};
    auto s = server.clientSettings();
    s.burstLines = 3;
    s.lineIntervalMs = 80;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(connection->sendChannelText(u"line %1"_qs.arg(i)));
    // No event loop has run since the first send, so the count is exact: of ten lines, three went
    // out with the burst and seven wait. They follow one every 80 ms, about 560 ms in all.
    EXPECT_EQ(connection->queuedLines(), 7);
    EXPECT_EQ(rec.ownCount(u"line 2"_qs), 0); // reported when confirmed, not when written
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"line 2"_qs) == 1; }));
    EXPECT_EQ(rec.ownCount(u"line 9"_qs), 0); // nor when queued
    server.send("PING :now");
    ASSERT_GE(server.waitForLine("PRIVMSG #room :line 9"), 0);
    QList<QByteArray> sent;
    for (const QByteArray& line : server.lines)
        if (line.startsWith("PRIVMSG"))
            sent << line;
    ASSERT_EQ(sent.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(sent[i], "PRIVMSG #room :line " + QByteArray::number(i));
    // The PING came while lines were still queued. Its answer must overtake them: a server does
    // not wait long for a PONG, and a long queue would cost the link.
    EXPECT_LT(server.indexOf("PONG"), server.indexOf("PRIVMSG #room :line 9"));
    EXPECT_TRUE(ScriptedServer::waitFor([&] { return rec.drained > 0; }));
    EXPECT_EQ(connection->queuedLines(), 0);
    ASSERT_TRUE(server.roundTrip()); // the last PONG is in
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rec.ownCount(u"line %1"_qs.arg(i)), 1);
}

TEST_F(IrcConnectionTest, LongLinesSplitWithinTheRelayedLimit) {
    for (QByteArray isupport : {QByteArray("NICKLEN=30"), QByteArray("LINELEN=300")}) {
        SCOPED_TRACE(isupport.toStdString());
        ScriptedServer srv;
        srv.isupport = isupport;
        // The server puts the sender's prefix in front of a line it relays. The longer the host
        // name, the less room is left for text, so the client must count the prefix and not only
        // what it writes itself.
        srv.userHost = "~quorvel@a-rather-long-host-name.example.org";
        IrcConnection c(srv.clientSettings());
        Recorder r;
        r.attach(c);
        c.open();
        ASSERT_TRUE(waitJoined(c));
        // "wörd" is 5 bytes, the note sign 4 and the space 1, so 120 repeats make 1200 bytes with
        // many places where a careless cut would split a character. The tail adds 30 bytes with CR
        // and LF inside, which would start commands of their own if they were sent as they are.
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
        // Without LINELEN the classic 512 bytes apply, CR and LF included. NICKLEN stands in the
        // other case only to have some ISUPPORT text that says nothing about the length.
        const int limit = isupport.startsWith("LINELEN") ? 300 : 512;
        for (const QByteArray& line : srv.lines) {
            if (line.startsWith("QUIT") || line.startsWith("PRIVMSG #other"))
                ADD_FAILURE() << "line broken out: " << line.toStdString();
            if (!line.startsWith("PRIVMSG #room :"))
                continue;
            ++pieces;
            // Rebuilds the line as other members would get it from the server; this is what must
            // fit the limit, not the shorter line the client wrote.
            const QByteArray relayed = ":" + srv.prefix() + " " + line + "\r\n";
            EXPECT_LE(relayed.size(), limit);
            const QByteArray piece = line.mid(15);
            EXPECT_TRUE(common::isValidUtf8(piece));
            joined += piece;
        }
        // The text has 1230 bytes, more than two lines of 512 can hold, so fewer than three pieces
        // would mean that text was lost.
        EXPECT_GE(pieces, 3);
        QString expected = text;
        // CR and LF each become a space, one for one: "end\r\nQUIT" turns into "end", two spaces
        // and "QUIT". The pieces must join up to exactly this, with nothing added or dropped at
        // the cuts.
        expected.replace(u'\r', u' ').replace(u'\n', u' ');
        EXPECT_EQ(QString::fromUtf8(joined), expected);
        // Delivered once, whole, when every piece is echoed back.
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return r.said.size() == 1; }));
        EXPECT_TRUE(r.said[0].own);
        EXPECT_EQ(r.said[0].text.toStdString(), expected.toStdString());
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
    server.send(":Op!o@h KICK #room Carl :again"); // not in the channel: nothing to rejoin
    ASSERT_TRUE(server.roundTrip());
    // Counted over the whole link: the one JOIN is the refused attempt. A second would mean that
    // the KICK was taken for ours although we were not in the channel.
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
    // The search starts behind the first JOIN, which would otherwise satisfy the wait at once. The
    // single connection at the end shows that a kick costs the channel and not the link.
    EXPECT_GE(server.waitForLine("JOIN #room", firstJoin + 1), 0);
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_TRUE(rec.states.contains(State::Registered));
    EXPECT_EQ(server.connections, 1);
}

TEST_F(IrcConnectionTest, ReconnectsAndRejoinsAfterTheServerDropsUs) {
    startJoined();
    // A start value that retryInMs() does not use for either of its answers: -1 means no retry, 0
    // or more the time left. If it were still -2 below, the status would not have been seen.
    int retryAtStatus = -2;
    QObject::connect(connection.get(), &IrcConnection::status, [&](const QString& line) {
        // Read inside the slot on purpose: the retry must be armed already when the status
        // announces it, since a listener may want to show the time left.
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
    // Both lines give a reason for the end of the link. The one from KILL says more and must win
    // over the ERROR that follows it.
    server.send("ERROR :Closing link: Carl[h] (Killed)");
    server.drop();
    ASSERT_TRUE(rec.waitStatus(u"disconnected: killed: spamming, retry in"_qs));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 4; }));
    ASSERT_TRUE(waitJoined(*connection));
    // Of the three drops only the second came without a reason. Finding the general text exactly
    // once shows that the reason of the first link was not carried over to the next.
    EXPECT_EQ(
        rec.statuses.filter(u"disconnected: connection closed by the server, retry in"_qs).size(),
        1);
}

TEST_F(IrcConnectionTest, QueuedLinesWaitForTheRejoin) {
    server.capLs.clear();
    auto s = server.clientSettings();
    // Two lines leave at once, and the third would need a minute. So "c" can only arrive in time
    // if the new connection starts with a fresh burst.
    s.burstLines = 2;
    s.lineIntervalMs = 60000;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    for (const auto* text : {u"a", u"b", u"c"})
        connection->sendChannelText(QString::fromUtf16(text));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :b"), 0) << server.lines.join("|").toStdString();
    // Confirmed by the PONG before the link drops: not sent twice.
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"b"_qs) == 1; }));
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2; }));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :c"), 0); // a new connection: a new burst
    // server.lines covers the current link only, so this compares positions on the new one: what
    // was queued must wait for the JOIN, as the channel would not take it before.
    EXPECT_LT(server.indexOf("JOIN"), server.indexOf("PRIVMSG"));
    ASSERT_TRUE(server.roundTrip()); // the PONG that confirms "c" is in
    for (const auto* text : {u"a", u"b", u"c"})
        EXPECT_EQ(rec.ownCount(QString::fromUtf16(text)), 1);
    // allLines covers all links. Three in total means that a, b and c each went out once, and that
    // the confirmed ones were not repeated on the second link.
    EXPECT_EQ(std::count_if(server.allLines.begin(), server.allLines.end(),
                            [](const QByteArray& l) { return l.startsWith("PRIVMSG"); }),
              3);
}

TEST_F(IrcConnectionTest, IdlePingKeepsALiveServerAndDropsADeadOne) {
    auto s = server.clientSettings();
    // After 100 ms of silence the client sends a PING, and after 200 ms more without an answer it
    // drops the link. The first half of the test answers, the second half does not.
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
    // One line at once and one every 30 ms: four lines take about 90 ms, far less than the 5000
    // allowed to close(), so all of them must be out before QUIT.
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
    // Between them only the PINGs whose answers confirm them (no echo here).
    QList<QByteArray> beforeQuit;
    for (const QByteArray& l : server.lines.mid(0, quit))
        if (!l.startsWith("PING quorvel-"))
            beforeQuit << l;
    EXPECT_EQ(beforeQuit.mid(beforeQuit.size() - 4),
              (QList<QByteArray>{"PRIVMSG #room :bye 0", "PRIVMSG #room :bye 1",
                                 "PRIVMSG #room :bye 2", "PRIVMSG #room :bye 3"}));
    EXPECT_FALSE(connection->sendChannelText(u"late"_qs));
}

TEST_F(IrcConnectionTest, NothingFollowsQuit) {
    server.capLs.clear();
    startJoined();
    server.onLine = [&](const QByteArray& line) { return line.startsWith("QUIT"); }; // stays open
    // A listener that says more while the connection closes.
    QObject::connect(connection.get(), &IrcConnection::channelTextDelivered, [&](auto&&...) {
        // This slot runs while the connection is still handling the PONG that confirmed the line.
        // close() has to stand being called from there, and the send after it must be turned down.
        connection->close();
        connection->sendChannelText(u"after close"_qs);
    });
    connection->sendChannelText(u"last"_qs);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.closed == 1; }));
    const int quit = server.indexOf("QUIT");
    ASSERT_GE(quit, 0);
    // The total is compared, so any line after QUIT fails the test, whatever it is. The server
    // would show it, as the hook keeps it from closing the link.
    EXPECT_EQ(server.lines.size(), quit + 1) << server.lines.last().toStdString();
}

TEST_F(IrcConnectionTest, CloseDrainIsBounded) {
    auto s = server.clientSettings();
    s.burstLines = 1;
    // With a minute between lines only "bye 0" can go. close(100) must give up on the other two
    // after 100 ms and still send QUIT.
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
    // The client is between two attempts here, with no link to drain or to send QUIT on. closed
    // must come all the same, or an owner waiting for it would hang.
    connection->close();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.closed == 1; }));
    EXPECT_EQ(connection->state(), State::Closed);
}

} // namespace

namespace {

// A self-signed certificate made for this run.
class IrcTlsTest : public ::testing::Test {
  protected:
    // Runs once per test suite, and the derived fixture below inherits it, so it runs again for
    // that one. The certificate also names the loopback address as subjectAltName, because a check
    // against an IP address looks there and not at the CN.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        const QString key = dir->filePath(u"key.pem"_qs), cert = dir->filePath(u"cert.pem"_qs);
        testsupport::runProgram(
            u"openssl"_qs,
            {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
             u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-keyout"_qs, key, u"-out"_qs,
             cert, u"-days"_qs, u"2"_qs, u"-subj"_qs, u"/CN=localhost"_qs, u"-addext"_qs,
             u"subjectAltName=IP:127.0.0.1"_qs});
        QFile keyFile(key), certFile(cert);
        // If openssl did not run, the files are missing and tls stays null. SetUp() tests for
        // exactly that, so each test fails with a clear message.
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return;
        tls = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
        const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
        tls->setLocalCertificate(certificate);
        tls->setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        // On the server side this means that the client is not asked for a certificate. It has no
        // bearing on how the client checks the server, which is what these tests are about.
        tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        // SHA-256 over the certificate: 32 raw bytes, not hex text. The tests pass a fingerprint
        // to the client in the same raw form.
        fingerprint = certificate.digest(QCryptographicHash::Sha256);
        self = new QSslCertificate(certificate);
    }
    static void TearDownTestSuite() {
        delete tls;
        delete dir;
        delete self;
        // Cleared because the suite of the derived fixture shares these statics and starts over:
        // left as they were, they would point to freed objects if its setup stopped early.
        self = nullptr;
        tls = nullptr;
        dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(QSslSocket::supportsSsl());
        ASSERT_TRUE(tls) << "openssl could not make a certificate";
        server = std::make_unique<ScriptedServer>(tls);
    }
    // An empty fingerprint leaves the decision to the system's certificate store; any other is the
    // one the server must match. The caller holds the returned connection in the test body, so it
    // is gone before rec is.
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
        // The last status is checked, not just some status: anything reported after the refusal,
        // such as a new attempt, would stand there instead.
        EXPECT_TRUE(rec.statuses.last().endsWith(u", not retrying"_qs))
            << rec.statuses.last().toStdString();
        // No retry is armed: none can follow.
        EXPECT_EQ(c.state(), State::Disconnected);
        EXPECT_EQ(c.retryInMs(), -1);
        EXPECT_LE(server->connections, 1);
        // No line at all may have arrived, as even the first ones could carry a name or a password
        // to the wrong server.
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
    // Flips one bit of the first byte, so the fingerprint differs as little as possible and has
    // the right length. A comparison that looked at only part of it, or only at the length, could
    // let this through.
    other[0] = char(other[0] ^ 1);
    auto c = connect(other);
    // The user can compare what the server showed with what they expected.
    expectRefused(*c, u"certificate fingerprint does not match: the server presented "_qs +
                          QString::fromLatin1(fingerprint.toHex(':').toUpper()));
}

TEST_F(IrcTlsTest, SystemStoreRefusesASelfSignedCertificate) {
    auto c = connect({});
    expectRefused(*c, u"certificate not trusted: "_qs);
    // Only a word of the reason is looked for, in either case, because the full text comes from
    // the TLS library and may differ between versions.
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
        // The default configuration belongs to the whole process. It is saved before the change
        // and put back in TearDown(), as otherwise tests that run later would trust the
        // certificate too.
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
    // 32 bytes, the length of a SHA-256 digest, but not this certificate's. The store would accept
    // the server here, so the refusal shows that a given fingerprint decides alone and the store
    // cannot overrule it.
    auto c = connect(QByteArray(32, 'x'));
    expectRefused(*c, u"certificate fingerprint does not match"_qs);
}

} // namespace

// ---- a hostile server: every reply bounded, each step answered once ----

namespace {

qsizetype longestLine(const QList<QByteArray>& lines) {
    qsizetype longest = 0;
    // The server keeps lines without their end. The 2 adds CR and LF, which count towards the
    // limits the callers compare with.
    for (const QByteArray& l : lines)
        longest = std::max(longest, l.size() + 2);
    return longest;
}

} // namespace

TEST_F(IrcConnectionTest, OverlongPingIsNotEchoedWhole) {
    startJoined();
    // An answer to 600 bytes would break the limit of 512, and one cut short would not match what
    // was asked. So neither of the long ones is answered at all, the short one after them is, and
    // the status about it comes once for both.
    server.send("PING :" + QByteArray(600, 'p'));
    server.send("PING :" + QByteArray(200000, 'q'));
    server.send("PING :short");
    ASSERT_GE(server.waitForLine("PONG short"), 0);
    EXPECT_LE(longestLine(server.lines), 512);
    EXPECT_EQ(server.indexOf("PONG :pp"), -1);
    EXPECT_EQ(server.indexOf("PONG pp"), -1);
    EXPECT_EQ(rec.statuses.filter(u"overlong PING"_qs).size(), 1);
}

TEST_F(IrcConnectionTest, EveryLineFitsTheAdvertisedLength) {
    server.isupport = "LINELEN=200";
    startJoined();
    // 150 bytes still fit a PONG within 200, so this one must be answered in full; refusing by a
    // fixed size would be wrong. The action of 1000 characters cannot fit and has to be split.
    server.send("PING :" + QByteArray(150, 'p'));
    connection->sendChannelAction(QString(1000, u'x'));
    server.send("PING :end");
    ASSERT_GE(server.waitForLine("PONG end"), 0);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return connection->queuedLines() == 0; }));
    EXPECT_LE(longestLine(server.lines), 200);
    EXPECT_GE(server.indexOf("PONG ppp"), 0);
}

TEST_F(IrcConnectionTest, RepeatedRegistrationRepliesAreAnsweredOnce) {
    server.capLs = {"sasl echo-message"};
    server.saslAccount = "Carl";
    server.saslPassword = "pw";
    server.onLine = [&](const QByteArray& line) {
        if (line == "AUTHENTICATE PLAIN") {
            // A thousand requests for the credentials where one is due. The hook then returns
            // false, so the server goes on with its normal answer as well and the login can
            // finish.
            for (int i = 0; i < 1000; ++i)
                server.send("AUTHENTICATE +");
        }
        return false;
    };
    auto s = server.clientSettings();
    s.password = "pw";
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    // A second welcome must not start the steps after registration again. The PING behind them
    // marks the point at which all have been read, so the counts below are final.
    for (int i = 0; i < 1000; ++i)
        server.send(":srv 001 Carl :Welcome again");
    server.send("PING :done");
    ASSERT_GE(server.waitForLine("PONG done"), 0);
    const auto count = [&](const QByteArray& head) {
        return std::count_if(server.lines.begin(), server.lines.end(),
                             [&](const QByteArray& l) { return l.startsWith(head); });
    };
    EXPECT_EQ(count("JOIN"), 1);
    EXPECT_EQ(count("AUTHENTICATE "), 2); // PLAIN and the credentials, once
}

TEST_F(IrcConnectionTest, OnlyRequestedCapsAreTaken) {
    server.capLs = {"multi-prefix"};
    server.onLine = [&](const QByteArray& line) {
        if (!line.startsWith("CAP REQ"))
            return false;
        // Grants echo-message although it was not offered and so not requested. If the client took
        // it, it would wait for echoes that this server does not send.
        server.send(":srv CAP * ACK :multi-prefix echo-message");
        return true;
    };
    startJoined();
    server.send(":srv CAP Carl ACK :echo-message");
    ASSERT_TRUE(connection->sendChannelText(u"mine"_qs));
    // Delivery without any echo shows that the line was confirmed by PING, so neither the ACK
    // during registration nor the later one switched the client to waiting for echoes.
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"mine"_qs) == 1; }));
    EXPECT_EQ(connection->enabledCaps(), QStringList{u"multi-prefix"_qs});
}

TEST_F(IrcConnectionTest, EndlessCapListEndsTheLink) {
    server.onLine = [&](const QByteArray& line) {
        if (!line.startsWith("CAP LS"))
            return false;
        // The star before the colon says that more lines follow, so this list has no end. 400
        // lines with 400 bytes of names come to 160,000 bytes; the client must set a bound and not
        // go on collecting.
        const QByteArray more = ":srv CAP * LS * :" + QByteArray(400, 'c');
        for (int i = 0; i < 400; ++i)
            server.send(more);
        return true;
    };
    start(server.clientSettings());
    ASSERT_TRUE(rec.waitStatus(u"protocol error"_qs));
    EXPECT_EQ(server.indexOf("CAP END"), -1);
    EXPECT_NE(connection->state(), State::Joined);
}

TEST_F(IrcConnectionTest, InvalidNickForUsIsIgnored) {
    startJoined();
    // The text after the colon contains "!", which cannot be part of a nick. If it were accepted,
    // the client would no longer recognise lines from its own prefix. The valid change after it
    // shows that the first was handled and passed over.
    server.send(":" + server.prefix() + " NICK :bob!x");
    server.send(":" + server.prefix() + " NICK :Carla");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return connection->nick() == u"Carla"; }));
    EXPECT_FALSE(rec.nicks.contains(u"bob!x"_qs));
    EXPECT_FALSE(connection->members().contains(u"bob!x"_qs));
}

TEST_F(IrcConnectionTest, AServerThatStopsReadingIsDropped) {
    startJoined();
    server.stopReading();
    // Each PING wants a PONG that the server never takes.
    const QByteArray ping = "PING :" + QByteArray(400, 'z');
    // Each PING is 408 bytes with its line end, so one burst is about 408 kB and asks for nearly
    // as much in answers. The system's socket buffers take a part of that, hence the repeated
    // bursts below.
    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += ping + "\r\n";
    ASSERT_TRUE(ScriptedServer::waitFor(
        [&] {
            // The condition has a side effect: a new burst goes out on each poll while the client
            // is still joined. The last two bytes are cut off because send() adds a line end of
            // its own.
            if (connection->state() == State::Joined)
                server.send(burst.chopped(2));
            return rec.hasStatus(u"stopped reading"_qs);
        },
        60000));
    EXPECT_NE(connection->state(), State::Joined);
}

TEST_F(IrcConnectionTest, BigChannelNamesAndChurn) {
    server.names.clear();
    int changes = 0;
    start(server.clientSettings());
    // The connection outlives this body (TearDown closes it, which changes the members
    // again): the counter's connection ends with the body.
    QObject scope;
    QObject::connect(connection.get(), &IrcConnection::membersChanged, &scope,
                     [&] { ++changes; });
    // Setting the hook after start() is early enough, because the JOIN can only reach the server
    // once waitJoined() runs the event loop.
    server.onLine = [&](const QByteArray& line) {
        if (!line.startsWith("JOIN"))
            return false;
        server.send(":" + server.prefix() + " JOIN #room");
        QByteArray names;
        for (int i = 0; i < 50000; ++i) {
            names += (i % 10 ? "" : "@") + QByteArray("member") + QByteArray::number(i) + ' ';
            // Starts a new 353 line after about 400 bytes, as a real server would, to stay within
            // the limit. What is left over goes in one more line after the loop, before the 366
            // that ends the list.
            if (names.size() > 400) {
                server.send(":srv 353 Carl = #room :" + names.trimmed());
                names.clear();
            }
        }
        server.send(":srv 353 Carl = #room :" + names.trimmed());
        server.send(":srv 366 Carl #room :End of NAMES list");
        return true;
    };
    ASSERT_TRUE(waitJoined(*connection, 30000));
    // 50000 names and ourselves. Every tenth name came with "@", member0 among them, and the
    // checks below show that the prefix was stripped and the order kept.
    EXPECT_EQ(connection->memberCount(), 50001);
    EXPECT_LE(changes, 2); // one for all the names, not one per name
    const QStringList members = connection->members();
    EXPECT_EQ(members.value(0), u"Carl");
    EXPECT_EQ(members.value(1), u"member0");
    EXPECT_EQ(members.last(), u"member49999");
    // Churn: many join and leave; only those present are kept.
    QByteArray churn;
    // Built as one block with the line ends inside, so that the joins and quits arrive close
    // together. As each nick leaves again, only "late" remains, and the count grows by one to
    // 50002.
    for (int i = 0; i < 20000; ++i)
        churn += ":n" + QByteArray::number(i) + "!u@h JOIN #room\r\n:n" + QByteArray::number(i) +
                 "!u@h QUIT :bye\r\n";
    server.send(churn + ":late!u@h JOIN #room");
    // The same allowance as the names above: the sanitizer builds run this many times slower.
    ASSERT_TRUE(ScriptedServer::waitFor(
        [&] { return connection->members().last() == u"late"; }, 30000));
    EXPECT_EQ(connection->memberCount(), 50002);
}

// ---- history and our own lines ----

TEST_F(IrcConnectionTest, PlaybackIsHistoryAndNeverAnEcho) {
    server.capLs = {"echo-message batch server-time"};
    startJoined();
    EXPECT_TRUE(connection->enabledCaps().contains(u"batch"_qs));
    EXPECT_TRUE(connection->enabledCaps().contains(u"server-time"_qs));
    server.onLine = [&](const QByteArray& line) { return line.startsWith("PRIVMSG"); }; // no echo
    ASSERT_TRUE(connection->sendChannelText(u"hello"_qs));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :hello"), 0);
    // Opens a batch of old lines. Those tagged with its id are history, and that includes one with
    // our prefix and the very text still waiting for its echo: to take it as the echo would
    // confirm a line that the server may not have.
    server.send("BATCH +pb znc.in/playback #room");
    server.send("@batch=pb;time=2026-01-01T00:00:00.000Z :Dave!d@h PRIVMSG #room :.vol 10");
    server.send("@batch=pb;time=2026-01-01T00:00:01.000Z :" + server.prefix() +
                " PRIVMSG #room :hello");
    server.send("BATCH -pb");
    // No batch here, only a time tag far in the past. The age alone must make it history, or an
    // old command would be carried out as if it had just been typed.
    server.send("@time=2000-01-01T00:00:00.000Z :Dave!d@h PRIVMSG #room :.exit");
    server.send(":Dave!d@h PRIVMSG #room :live");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.lines.size() >= 4; }));
    ASSERT_EQ(rec.lines.size(), 4);
    EXPECT_TRUE(rec.lines[0].history);
    EXPECT_EQ(rec.lines[0].time, QDateTime::fromString(u"2026-01-01T00:00:00Z"_qs, Qt::ISODate));
    EXPECT_TRUE(rec.lines[1].history); // our own old line, not the echo of "hello"
    EXPECT_EQ(rec.lines[1].nick, u"Carl");
    EXPECT_TRUE(rec.lines[2].history);
    EXPECT_FALSE(rec.lines[3].history);
    EXPECT_EQ(rec.ownCount(u"hello"_qs), 0); // still waiting for its echo
    // The same line without a batch or a time tag: this is the real echo, and only now is "hello"
    // delivered.
    server.send(":" + server.prefix() + " PRIVMSG #room :hello");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"hello"_qs) == 1; }));
}

TEST_F(IrcConnectionTest, BouncerMarkersWithoutBatch) {
    server.capLs = {"echo-message"};
    startJoined();
    // Without the batch cap the only signs of a playback are two lines from the bouncer itself.
    // Both markers and all that comes between them are history; the first line after the second
    // marker is live again.
    server.send(":***!znc@znc.in PRIVMSG #room :Buffer Playback...");
    server.send(":Carl!c@h PRIVMSG #room :.exit");
    server.send(":***!znc@znc.in PRIVMSG #room :Playback Complete.");
    server.send(":Carl!c@h PRIVMSG #room :.vol?");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.lines.size() >= 4; }));
    EXPECT_TRUE(rec.lines[0].history && rec.lines[1].history && rec.lines[2].history);
    // The same user typing in their other client: a line of the room, not an echo.
    EXPECT_FALSE(rec.lines[3].history);
    EXPECT_EQ(rec.lines[3].nick, u"Carl");
    EXPECT_EQ(rec.lines[3].text, u".vol?");
}

TEST_F(IrcConnectionTest, UnechoedLinesAreSentAgainAfterTheRejoin) {
    startJoined();
    bool echo = true;
    server.onLine = [&](const QByteArray& line) {
        if (!line.startsWith("PRIVMSG"))
            return false;
        if (echo)
            server.send(":" + server.prefix() + " " + line);
        return true;
    };
    // 200 short words make 890 bytes, so this goes out in more than one piece. A line lost halfway
    // must be sent again whole and in order, not from the piece where the link broke.
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += u"w%1 "_qs.arg(i);
    const quint64 first = connection->sendChannelText(u"line 1"_qs);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"line 1"_qs) == 1; }));
    echo = false; // written to a link that is dying: never echoed
    const quint64 lost = connection->sendChannelText(longText);
    connection->sendChannelText(u"line 3"_qs);
    ASSERT_GE(server.waitForLine("PRIVMSG #room :line 3"), 0);
    EXPECT_NE(first, lost);
    echo = true;
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2; }));
    ASSERT_TRUE(waitJoined(*connection));
    connection->sendChannelText(u"line 4"_qs);
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"line 4"_qs) == 1; }));
    QStringList delivered;
    for (const Said& s : rec.said)
        if (s.own)
            delivered << s.text;
    EXPECT_EQ(delivered, (QStringList{u"line 1"_qs, longText.trimmed() + u' ', u"line 3"_qs,
                                      u"line 4"_qs}));
    // On the new link: the lost lines in order, then the newer one.
    QByteArrayList privmsgs;
    for (const QByteArray& l : server.lines)
        if (l.startsWith("PRIVMSG"))
            privmsgs << l;
    ASSERT_GE(privmsgs.size(), 4);
    EXPECT_TRUE(privmsgs.first().startsWith("PRIVMSG #room :w0 "));
    EXPECT_EQ(privmsgs[privmsgs.size() - 2], "PRIVMSG #room :line 3");
    EXPECT_EQ(privmsgs.last(), "PRIVMSG #room :line 4");
    EXPECT_TRUE(rec.lines.isEmpty()); // no echo was taken for someone's line
}

TEST_F(IrcConnectionTest, RefusedChannelGivesUpAndAnInviteRejoins) {
    for (int code : {474, 473, 475, 471}) {
        SCOPED_TRACE(code);
        ScriptedServer srv;
        srv.joinError = code;
        IrcConnection c(srv.clientSettings());
        Recorder r;
        r.attach(c);
        QStringList gaveUp;
        QObject::connect(&c, &IrcConnection::gaveUp, [&](const QString& why) { gaveUp << why; });
        c.open();
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return !gaveUp.isEmpty(); }));
        EXPECT_TRUE(gaveUp[0].startsWith(u"cannot join #room: "_qs)) << gaveUp[0].toStdString();
        EXPECT_EQ(c.state(), State::Registered); // still connected
        srv.joinError = 0;
        // An invitation to another channel must have no effect. The one that follows is for ours
        // and is the only thing that makes the client try again, on the link it already has.
        srv.send(":Op!o@h INVITE Carl :#elsewhere"); // not ours: nothing
        srv.send(":Op!o@h INVITE Carl :#room");
        ASSERT_TRUE(waitJoined(c));
        EXPECT_EQ(srv.connections, 1);
        EXPECT_EQ(gaveUp.size(), 1);
    }
}

// A server that drops us right after each join gets ever slower retries: the wait starts
// small again only after a link that held.
TEST_F(IrcConnectionTest, DropsRightAfterTheJoinBackOff) {
    auto s = server.clientSettings();
    s.reconnectMinMs = 20;
    s.reconnectMaxMs = 2000;
    s.stableLinkMs = 60000;
    start(s);
    QList<int> waits;
    QObject::connect(connection.get(), &IrcConnection::stateChanged, [&](State st) {
        // The drop is put off by a zero timer so that the connection can finish its change of
        // state first; the link should not be pulled away from inside its own signal.
        if (st == State::Joined)
            QTimer::singleShot(0, [&] { server.drop(); });
        else if (st == State::Disconnected)
            waits << connection->retryInMs();
    });
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return waits.size() >= 5; }, 20000));
    // The waits double from 20 ms: 20, 40, 80, 160, 320. Even if one is a fifth too long and the
    // next a fifth too short they still grow, as 24 is less than 32. stableLinkMs is set to a
    // minute so that no link lives long enough to reset them.
    for (int i = 1; i < 5; ++i)
        EXPECT_GT(waits[i], waits[i - 1]) << i;
    // The fifth wait is 16 times the first, less its jitter and the time that passed before
    // the state reached us (milliseconds on a loaded machine).
    EXPECT_GE(waits[4], 16 * 20 * 8 / 10 - 50);
}

// Faults a hostile server could use to get a line obeyed that the owner did not say live, or
// to lock the owner out.

TEST_F(IrcConnectionTest, NicksFoldAsTheServerSaysAndALookalikeIsNeverUs) {
    // In the rfc1459 mappings "{" is the small form of "[", so "Carl{" and "Carl[" are one nick;
    // in ascii they are two. rfc1459 also applies when the server names no mapping, which the
    // third case tests.
    struct Case {
        const char* name;
        QByteArray isupport;
        bool carlBraceIsUs; // is "Carl{" the player "Carl["?
    };
    const Case cases[] = {
        {"ascii", "CASEMAPPING=ascii", false},
        {"strict-rfc1459", "CASEMAPPING=strict-rfc1459", true},
        {"not told: rfc1459", "NICKLEN=30", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer s;
        s.isupport = c.isupport;
        s.names = "@Op";
        ConnectionSettings settings = s.clientSettings();
        settings.nick = u"Carl["_qs;
        Recorder r;
        IrcConnection conn(settings);
        r.attach(conn);
        conn.open();
        ASSERT_TRUE(waitJoined(conn));
        if (c.carlBraceIsUs) {
            s.send(":Carl{!x@h PRIVMSG #room :.pause");
            ASSERT_TRUE(ScriptedServer::waitFor([&] { return !r.lines.isEmpty(); }));
            EXPECT_TRUE(r.lines.last().fromUs);
            EXPECT_EQ(r.lines.last().nick, u"Carl["); // as we spell it
            conn.close(0);
            ScriptedServer::waitFor([&] { return r.closed > 0; }, 5000);
            continue;
        }
        // The lookalike goes through all that could confuse the client: it joins, speaks, changes
        // its nick and leaves. If any of it were taken for ours, nick() would become Dave, a line
        // would be marked fromUs, or the PART would cause a rejoin.
        s.send(":Carl{!x@h JOIN #room");
        s.send(":Carl{!x@h PRIVMSG #room :.pause");
        s.send(":Carl{!x@h NICK Dave");
        s.send(":Dave!x@h PRIVMSG #room :.vol?");
        // U+FEFF is invisible, but it makes a different nick and must be kept: a decoder that
        // strips it as a byte-order mark would turn this sender into us. The literal is split
        // because the C and a of Carl are hex digits.
        s.send(":\xEF\xBB\xBF" "Carl[!x@h PRIVMSG #room :.exit"); // a byte-order mark first
        s.send(":Dave!x@h PART #room");
        ASSERT_TRUE(s.roundTrip());
        EXPECT_EQ(conn.nick(), u"Carl[");
        ASSERT_EQ(r.lines.size(), 3);
        for (const irc::ChannelLine& l : r.lines)
            EXPECT_FALSE(l.fromUs) << l.nick.toStdString();
        EXPECT_EQ(r.lines[0].nick, u"Carl{");
        EXPECT_EQ(r.lines[2].nick, u"\uFEFFCarl["_qs);
        EXPECT_EQ(conn.state(), State::Joined); // someone else left, not us
        // Searches for a JOIN behind the first one; -1 means that the client did not think it had
        // left.
        EXPECT_EQ(s.indexOf("JOIN", s.indexOf("JOIN") + 1), -1);
        EXPECT_EQ(conn.members(), (QStringList{u"Carl["_qs, u"Op"_qs}));
        conn.close(0);
        ScriptedServer::waitFor([&] { return r.closed > 0; }, 5000);
    }
}

// A routine restart of a network with services: the server is back before its services,
// so SASL is missing on the next link. A run that has logged in waits for it instead of
// giving up: with cap-notify it registers and logs in when SASL is announced; without, it
// tries the connection again until SASL is offered.
TEST_F(IrcConnectionTest, ALoginComesBackWithTheServices) {
    struct Case {
        const char* name;
        QByteArray capsWithSasl, capsWithout;
        bool announced; // the server says CAP NEW when its services are back
    };
    const Case cases[] = {
        {"cap-notify", "sasl=PLAIN cap-notify echo-message", "cap-notify echo-message", true},
        {"no cap-notify", "sasl echo-message", "echo-message", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer services;
        services.capLs = {c.capsWithSasl};
        services.saslAccount = "carl";
        services.saslPassword = "services-secret";
        secret = QStringLiteral("services-secret");
        auto s = services.clientSettings();
        s.account = QStringLiteral("carl");
        s.password = "services-secret";
        Recorder r;
        IrcConnection connection(s);
        r.attach(connection);
        connection.open();
        ASSERT_TRUE(waitJoined(connection));
        ASSERT_TRUE(services.saslSucceeded);

        services.capLs = {c.capsWithout};
        // Reset before the drop, so that a true value later on can only come from a login on a new
        // link.
        services.saslSucceeded = false;
        services.drop();
        if (c.announced) {
            // Joined without a login is accepted here only because this run has logged in before
            // and the server will announce the return of sasl. The status says so once, and the
            // CAP NEW below then starts the login without a new connection.
            ASSERT_TRUE(ScriptedServer::waitFor(
                [&] { return services.connections == 2 && connection.isJoined(); }));
            EXPECT_FALSE(services.saslSucceeded);
            EXPECT_EQ(r.statuses.filter(u"no SASL login yet"_qs).size(), 1);
            services.capLs = {c.capsWithSasl};
            services.send(":srv CAP Carl NEW :sasl=PLAIN");
            ASSERT_TRUE(ScriptedServer::waitFor([&] { return services.saslSucceeded; }));
            EXPECT_EQ(services.connections, 2); // logged in on the same link
            EXPECT_TRUE(connection.isJoined());
        } else {
            // Without cap-notify no announcement can come, so the client must not settle on a link
            // without sasl. The third connection shows that it keeps trying, and the check after
            // it that it does not join in the meantime.
            ASSERT_TRUE(ScriptedServer::waitFor([&] { return services.connections >= 3; }));
            EXPECT_FALSE(connection.isJoined());
            services.capLs = {c.capsWithSasl};
            ASSERT_TRUE(ScriptedServer::waitFor(
                [&] { return services.saslSucceeded && connection.isJoined(); }));
        }
        EXPECT_FALSE(r.hasStatus(u"not retrying"_qs));
        for (const QString& line : r.statuses + r.notices)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        connection.close(0);
        ScriptedServer::waitFor([&] { return r.closed > 0; }, 5000);
    }
}

TEST_F(IrcConnectionTest, RepeatedOrReorderedEchoesCarryOutATypedLineOnce) {
    startJoined();
    server.onLine = [&](const QByteArray& line) { return line.startsWith("PRIVMSG"); }; // no echo
    ASSERT_TRUE(connection->sendChannelText(u".pause"_qs));
    ASSERT_TRUE(connection->sendChannelText(u".vol?"_qs));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :.vol?"), 0);
    const QByteArray us = ":" + server.prefix() + " PRIVMSG #room :";
    // Four echoes for two lines, and not in the order they were sent. Each line must be delivered
    // once. Of the two echoes left over, the one of ".pause" is reported as a line of the room and
    // the one of ".vol?" is not.
    for (const char* echo : {".vol?", ".pause", ".pause", ".vol?"})
        server.send(us + echo);
    ASSERT_TRUE(server.roundTrip());
    EXPECT_EQ(rec.ownCount(u".pause"_qs), 1);
    EXPECT_EQ(rec.ownCount(u".vol?"_qs), 1);
    // The one ".pause" no echo accounts for: the owner again from elsewhere.
    ASSERT_EQ(rec.lines.size(), 1);
    EXPECT_EQ(rec.lines[0].text, u".pause");
}

TEST_F(IrcConnectionTest, AnUnendedPlaybackEndsWithTheAnswerToAPingAfterIt) {
    server.capLs = {"echo-message"};
    startJoined();
    // Normally the server would answer the client's PING itself. Switched off, it lets the test
    // place the PONG exactly between two lines: the one before it belongs to the playback, the one
    // after it is live.
    server.answerPing = false; // the answer comes when the test says
    server.send(":***!znc@znc.in PRIVMSG #room :Buffer Playback...");
    const int ping = server.waitForLine("PING quorvel-playback");
    ASSERT_GE(ping, 0);
    server.send(":Carl!c@h PRIVMSG #room :.exit"); // played back: the PING went after it
    server.send(":srv PONG srv :quorvel-playback");
    server.send(":Carl!c@h PRIVMSG #room :.vol?");
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.lines.size() >= 3; }));
    EXPECT_TRUE(rec.lines[1].history);
    EXPECT_FALSE(rec.lines[2].history);
}

TEST_F(IrcConnectionTest, AnAccountIsNeverJoinedWithoutItsLogin) {
    server.capLs = {"sasl echo-message"};
    server.saslAccount = "acct";
    server.saslPassword = "secret-pw";
    // The server answers the credentials by registering us, login or not.
    server.onLine = [&](const QByteArray& line) {
        // Only the line with the credentials is caught; the choice of PLAIN goes to the server as
        // usual. The answer is the welcome, with no word on whether the login succeeded, and the
        // client must not take one for the other.
        if (!line.startsWith("AUTHENTICATE ") || line == "AUTHENTICATE PLAIN")
            return false;
        server.send(":srv 001 Carl :Welcome");
        return true;
    };
    ConnectionSettings s = server.clientSettings();
    s.account = u"acct"_qs;
    s.password = "secret-pw";
    secret = u"secret-pw"_qs;
    QStringList gaveUp;
    start(s);
    QObject::connect(connection.get(), &IrcConnection::gaveUp,
                     [&](const QString& why) { gaveUp << why; });
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return !gaveUp.isEmpty(); }));
    EXPECT_TRUE(gaveUp[0].contains(u"without the SASL login"_qs)) << gaveUp[0].toStdString();
    EXPECT_EQ(server.indexOf("JOIN"), -1);
    EXPECT_NE(connection->state(), State::Joined);
}

TEST_F(IrcConnectionTest, RejoinsAfterKicksBackOff) {
    ConnectionSettings s = server.clientSettings();
    s.rejoinAfterKickMs = 40;
    // Also the ceiling for the waits after a kick: doubling from 40 ms reaches 320 on the fourth
    // kick, which is why the loop stops there.
    s.reconnectMaxMs = 320;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    QList<qint64> waits;
    for (int kick = 0; kick < 4; ++kick) {
        // Taken before the kick, so that waitForLine() looks only at lines that come after it and
        // does not find the JOIN of an earlier round.
        const int from = int(server.lines.size());
        QElapsedTimer t;
        t.start();
        server.send(":Op!o@h KICK #room Carl :again");
        ASSERT_GE(server.waitForLine("JOIN #room", from), 0);
        waits << t.elapsed();
        ASSERT_TRUE(waitJoined(*connection));
    }
    // 40, 80, 160, 320 ms give or take a fifth: never a flat wait.
    EXPECT_LT(waits[0], 200);
    EXPECT_GE(waits[3], 250);
}

TEST_F(IrcConnectionTest, TextIsSplitAtTheServersLineLengthNeverCut) {
    // "PRIVMSG #room :" and the line end take 17 of the 30 bytes, which leaves 13 before the
    // sender's prefix is even counted. However small the room, the text must still go out in
    // pieces that give back all 130 bytes of it, and be delivered as one line.
    server.isupport = "LINELEN=30";
    startJoined();
    QString text;
    for (int i = 0; i < 20; ++i)
        text += u"word%1 "_qs.arg(i);
    ASSERT_TRUE(connection->sendChannelText(text));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(text) == 1; }));
    QByteArray joined;
    for (const QByteArray& l : server.lines)
        if (l.startsWith("PRIVMSG #room :"))
            joined += l.mid(15);
    EXPECT_EQ(joined, text.toUtf8());
}

// Without echo a PONG to a PING written after our lines tells what the server took; what
// it had not confirmed when the link dropped goes again, first, and a line is shown as
// said only once it is known in.
TEST_F(IrcConnectionTest, WithoutEchoLinesNotConfirmedGoAgainAfterAReconnect) {
    server.capLs.clear();
    auto s = server.clientSettings();
    s.burstLines = 10;
    // Enough for all three lines to be written at once, so that they are lost on their way and not
    // merely left in the queue.
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    server.answerPing = false; // the PONG never comes: nothing is known in
    for (const char* t : {"one", "two", "three"})
        connection->sendChannelText(QString::fromLatin1(t));
    ASSERT_GE(server.waitForLine("PING quorvel-"), 0);
    EXPECT_EQ(rec.ownCount(u"one"_qs), 0);
    server.answerPing = true;
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u"three"_qs) == 1; }));
    QByteArrayList again;
    // This list holds the second link only, so the lines show once here although they were written
    // on the first link as well.
    for (const QByteArray& l : server.lines)
        if (l.startsWith("PRIVMSG"))
            again << l;
    EXPECT_EQ(again, (QByteArrayList{"PRIVMSG #room :one", "PRIVMSG #room :two",
                                     "PRIVMSG #room :three"}));
    EXPECT_EQ(rec.ownCount(u"one"_qs), 1);
    EXPECT_EQ(rec.ownCount(u"two"_qs), 1);
}

// A server that takes echo-message and never echoes, while it answers PINGs: after a bounded
// wait our lines are confirmed by PING, carried out once, and none goes twice on reconnect.
TEST_F(IrcConnectionTest, AServerThatNeverEchoesIsFoundOutAndNothingGoesTwice) {
    server.onLine = [](const QByteArray& line) { return line.startsWith("PRIVMSG"); };
    auto s = server.clientSettings();
    // How long a line may wait for its echo before the client falls back on PING. Short here to
    // keep the test quick; the hook above swallows each PRIVMSG, so the time is sure to run out.
    s.echoWaitMs = 200;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    ASSERT_TRUE(connection->enabledCaps().contains(u"echo-message"_qs));
    ASSERT_TRUE(connection->sendChannelText(u".pause"_qs));
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return rec.ownCount(u".pause"_qs) == 1; }, 5000));
    EXPECT_TRUE(rec.hasStatus(u"echoes nothing"_qs));
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2 && connection->isJoined(); }));
    ASSERT_TRUE(server.roundTrip());
    EXPECT_EQ(std::count_if(server.allLines.begin(), server.allLines.end(),
                            [](const QByteArray& l) { return l.startsWith("PRIVMSG #room"); }),
              1);
    EXPECT_EQ(rec.ownCount(u".pause"_qs), 1);
}

namespace {

// When each line reached the server, in ms from the first, of those starting with `head`.
struct Arrivals {
    QElapsedTimer clock;
    QList<std::pair<qint64, QByteArray>> lines;
    ScriptedServer* server = nullptr;
    // Records each line that arrives from now on, with its time since this call; the tests pick
    // out the ones they need. The hook returns false, so the server answers as usual. It replaces
    // any hook that was set before.
    void attach(ScriptedServer& s) {
        server = &s;
        clock.start();
        s.onLine = [this](const QByteArray& line) {
            lines.append({clock.elapsed(), line});
            return false;
        };
    }
    // The hook holds this, and the server of the fixture outlives an object local to a test. If it
    // stayed, a line arriving during TearDown would be written to an object that is gone.
    ~Arrivals() {
        if (server)
            server->onLine = nullptr;
    }
};

} // namespace

// Everything written on a link spends one budget: the registration and the JOIN take the
// burst, and the lines not confirmed before a drop follow at the pace, not at once.
TEST_F(IrcConnectionTest, RegistrationAndResentLinesShareOneBudget) {
    server.capLs = {"multi-prefix"};
    server.answerPing = false; // nothing gets confirmed
    auto s = server.clientSettings();
    s.sendBurst = 7;       // CAP LS, NICK, USER, CAP REQ, CAP END, JOIN and one more
    // This is the tight limit of the two: the lines' own pace of 20 ms and burst of 10 would let
    // all four go at once. The gaps measured below can therefore only come from the budget shared
    // with the registration.
    s.sendIntervalMs = 300;
    s.lineIntervalMs = 20;
    s.burstLines = 10;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    for (const auto* text : {u"a", u"b", u"c", u"d"})
        connection->sendChannelText(QString::fromUtf16(text));
    // All four must have been written before the drop. As no PING is answered they stay
    // unconfirmed, so the new link has to send them all again.
    ASSERT_GE(server.waitForLine("PRIVMSG #room :d"), 0);
    Arrivals arrivals;
    arrivals.attach(server);
    // The arrivals are attached before the drop, so the registration of the new link is recorded
    // from its first line.
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2; }));
    ASSERT_GE(server.waitForLine("PRIVMSG #room :d"), 0) << server.lines.join('|').toStdString();
    QList<qint64> at;
    QByteArrayList order;
    for (const auto& [ms, line] : arrivals.lines)
        if (line.startsWith("PRIVMSG")) {
            at << ms;
            order << line.mid(15);
        }
    EXPECT_EQ(order, (QByteArrayList{"a", "b", "c", "d"}));
    ASSERT_EQ(at.size(), 4);
    // One in the burst behind the registration, then one each 300 ms.
    for (int i = 1; i < 4; ++i)
        EXPECT_GE(at[i] - at[i - 1], 250) << i;
}

// A server that closes the link for flooding: said once, and the next link is slower.
TEST_F(IrcConnectionTest, AFloodCloseIsSaidOnceAndSlowsTheNextLink) {
    server.capLs = {"multi-prefix"};
    auto s = server.clientSettings();
    // The burst of 4 is to be halved to 2, and the interval of 200 ms raised to 1 s, as the status
    // below spells out. The whole status is compared, after joining everything that mentions a
    // flood, so a second report would make it differ.
    s.sendBurst = 4;
    s.sendIntervalMs = 200;
    start(s);
    ASSERT_TRUE(waitJoined(*connection));
    server.send("ERROR :Closing link: (Carl@127.0.0.1) [Excess Flood]");
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 2; }));
    ASSERT_TRUE(waitJoined(*connection));
    EXPECT_EQ(rec.statuses.filter(u"flood"_qs, Qt::CaseInsensitive).join('\n').toStdString(),
              "disconnected: closed for flooding (Closing link: (Carl@127.0.0.1) [Excess "
              "Flood]): from now on 2 lines at once, then one every 1 s, retry in 0 s");
    // The new link's registration: two at once, then one a second (never faster, once flooded).
    Arrivals arrivals;
    arrivals.attach(server);
    server.drop();
    ASSERT_TRUE(ScriptedServer::waitFor([&] { return server.connections == 3; }));
    ASSERT_TRUE(waitJoined(*connection));
    // Six lines up to and including JOIN: the first two go at once, the other four at one a
    // second, so JOIN comes about 4 s after the first. The 100 ms allow for timers that fire
    // slightly early. The third link shows that the slower pace outlasts the reconnect that
    // brought it in.
    ASSERT_GE(arrivals.lines.size(), 6);
    EXPECT_EQ(arrivals.lines[5].second, "JOIN #room");
    EXPECT_GE(arrivals.lines[5].first - arrivals.lines[0].first, 4 * 1000 - 100);
}
