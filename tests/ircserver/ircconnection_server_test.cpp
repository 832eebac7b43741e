// The IRC connection against a real server (a private ngIRCd), with plain-socket
// peers as the other members of the room.

#include "irc/ircconnection.h"
#include "irc/serveraddress.h"
#include "support/ircpeer.h"
#include "support/ngircdserver.h"
#include "support/qtprinters.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace testsupport;

namespace {

const QString kRoom = QStringLiteral("#room");

// A connection with every signal it gives recorded.
struct Watched {
    // Every handler is connected before open() can be called, so no state or status is missed from
    // the start. The handlers capture this, so a Watched must stay at one address for as long as
    // it lives; tests that need several hold each through a unique_ptr.
    explicit Watched(irc::ConnectionSettings settings) : connection(std::move(settings)) {
        QObject::connect(&connection, &irc::IrcConnection::stateChanged,
                         [this](irc::State s) { states << s; });
        QObject::connect(&connection, &irc::IrcConnection::status,
                         [this](const QString& line) { statuses << line; });
        QObject::connect(&connection, &irc::IrcConnection::nickChanged,
                         [this](const QString& nick) { nicks << nick; });
        QObject::connect(&connection, &irc::IrcConnection::channelLine,
                         [this](const irc::ChannelLine& l) {
                             messages.push_back({l.nick, l.text, l.action, false});
                         });
        // The signal brings only the id and the text. The nick is therefore the one the connection
        // has at the moment of delivery, and whether the line was an action is looked up in
        // actionIds. A test has to insert the id before the delivery is reported, or the line is
        // recorded as plain text.
        QObject::connect(&connection, &irc::IrcConnection::channelTextDelivered,
                         [this](quint64 id, const QString& text) {
                             messages.push_back(
                                 {connection.nick(), text, actionIds.contains(id), true});
                         });
        QObject::connect(&connection, &irc::IrcConnection::serverNotice,
                         [this](const QString& text) { notices << text; });
        QObject::connect(&connection, &irc::IrcConnection::drained, [this] { ++drains; });
        QObject::connect(&connection, &irc::IrcConnection::closed, [this] { closed = true; });
    }

    // False means the room was not reached within waitUntil's default time, so callers assert on
    // it and print the statuses to show how far the connection got.
    bool openAndJoin() {
        connection.open();
        return waitUntil([&] { return connection.isJoined(); });
    }
    bool waitForState(irc::State state, int timeoutMs = 20000) {
        return waitUntil([&] { return connection.state() == state; }, timeoutMs);
    }
    // Matches the nick exactly and takes in both kinds of record: lines received from others, and
    // our own delivered ones under the nick we had then.
    QStringList textsOf(const QString& nick) const {
        QStringList texts;
        for (const Message& m : messages)
            if (m.nick == nick)
                texts << m.text;
        return texts;
    }
    // Everything the connection reported as text: what a log or a window could show.
    QString everythingShown() const {
        return statuses.join(QLatin1Char('\n')) + QLatin1Char('\n') +
               notices.join(QLatin1Char('\n'));
    }

    // The own flag is set only for lines reported through channelTextDelivered. It lets a test
    // count our own lines without relying on the nick, which can change.
    struct Message {
        QString nick;
        QString text;
        bool action;
        bool own;
    };
    irc::IrcConnection connection;
    QList<irc::State> states;
    QStringList statuses;
    QStringList nicks;
    std::vector<Message> messages;
    QSet<quint64> actionIds; // ids of sendChannelAction
    QStringList notices;
    int drains = 0;
    bool closed = false;
};

// SetUp gives each test a server with default options. A test that needs others calls startServer
// again before it makes any peer or settings, because both read the port or address from the
// server that is current at the time of the call.
class IrcServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUORVEL_SKIP_WITHOUT_NGIRCD(false);
        startServer({});
    }

    // Restarts the fixture's server with other options (before any client connects).
    void startServer(NgircdOptions options) {
        // Assigning here destroys the NgircdServer object the fixture held before, so settings
        // built earlier would still carry the address of the replaced one.
        server = std::make_unique<NgircdServer>(std::move(options));
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    // Quick retries and a quick pace: the defaults are for real networks.
    irc::ConnectionSettings settings(const QString& nick = QStringLiteral("Carl"), bool tls = false,
                                     const QString& channel = QStringLiteral("room")) const {
        irc::ConnectionSettings s;
        QString error;
        const auto address = irc::parseServerAddress(server->url(channel, tls), &error);
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        // Execution goes on after a failure, which is why the address is tested again before the
        // optional is read.
        EXPECT_TRUE(address.has_value()) << error.toStdString();
        if (address)
            s.server = *address;
        s.nick = nick;
        s.reconnectMinMs = 200;
        s.reconnectMaxMs = 1000;
        s.rejoinAfterKickMs = 300;
        s.capWaitMs = 2000;
        s.quitWaitMs = 1000;
        s.sendBurst = 10; // within ngIRCd's own allowance
        s.sendIntervalMs = 1000;
        return s;
    }

    // The quick settings with a real network's pace (a burst of 5, then one line a second,
    // and everything written within the default budget).
    irc::ConnectionSettings settingsAtTheDefaultPace() const {
        // The four pacing values are read from a default-constructed ConnectionSettings and not
        // written out, so tests at this pace follow the defaults when those change. Reconnect,
        // rejoin and quit waits stay as short as in settings().
        irc::ConnectionSettings s = settings();
        s.burstLines = irc::ConnectionSettings{}.burstLines;
        s.lineIntervalMs = irc::ConnectionSettings{}.lineIntervalMs;
        s.sendBurst = irc::ConnectionSettings{}.sendBurst;
        s.sendIntervalMs = irc::ConnectionSettings{}.sendIntervalMs;
        return s;
    }

    // Connects with the server's own password, so the same helper works whether or not one is set.
    // An empty channel leaves the peer connected but in no room. Failures are recorded and the
    // peer is returned all the same.
    std::unique_ptr<IrcPeer> peer(const QString& nick, const QString& channel = kRoom) {
        auto p = std::make_unique<IrcPeer>(nick);
        QString error;
        EXPECT_TRUE(p->connectTo(server->port(), server->options().password, &error))
            << error.toStdString();
        if (!channel.isEmpty()) {
            EXPECT_TRUE(p->join(channel));
        }
        return p;
    }

    std::unique_ptr<NgircdServer> server;
};

// Looks for a part of a line and ignores case. A shorter name also matches a longer one:
// "registered as Carl" is found in "registered as Carl_", so tests that care about the exact nick
// compare connection.nick() as well.
bool hasLineContaining(const QStringList& lines, const QString& part) {
    for (const QString& line : lines)
        if (line.contains(part, Qt::CaseInsensitive))
            return true;
    return false;
}

TEST_F(IrcServerTest, RegistersJoinsAndReportsEachStep) {
    auto ann = peer(QStringLiteral("Ann"));
    Watched carl(settings());
    ASSERT_TRUE(carl.openAndJoin()) << carl.statuses.join('\n').toStdString();

    EXPECT_EQ(carl.connection.nick(), QStringLiteral("Carl"));
    EXPECT_EQ(carl.connection.channel(), kRoom);
    EXPECT_TRUE(carl.connection.members().contains(QStringLiteral("Ann")));
    EXPECT_TRUE(carl.connection.members().contains(QStringLiteral("Carl")));
    EXPECT_TRUE(carl.states.contains(irc::State::Connecting));
    EXPECT_TRUE(carl.states.contains(irc::State::Registering));
    EXPECT_TRUE(carl.states.contains(irc::State::Registered));
    EXPECT_TRUE(hasLineContaining(carl.statuses, QStringLiteral("connecting")));
    EXPECT_TRUE(hasLineContaining(carl.statuses, QStringLiteral("registered as Carl")));
    EXPECT_TRUE(hasLineContaining(carl.statuses, QStringLiteral("joined #room")));
    // By now the JOIN may already have reached Ann. waitForLine gives the index of the matching
    // line, which can be 0, so success is tested with >= 0 and not as a plain truth value.
    EXPECT_TRUE(ann->waitForLine(
                    [](const IrcLine& l) { return l.command == "JOIN" && l.nick == "Carl"; }) >= 0);
}

TEST_F(IrcServerTest, NickInUseTakesTheNextFreeName) {
    NgircdOptions quick; // no penalty for each refused nick
    quick.floodLimits = false;
    startServer(quick);
    // This peer holds "Carl" for the whole test. The second client is refused once and becomes
    // "Carl_"; the third finds both taken and ends as "Carl__", which shows that the search goes
    // on past the first refusal.
    auto first = peer(QStringLiteral("Carl"));
    Watched second(settings());
    ASSERT_TRUE(second.openAndJoin()) << second.statuses.join('\n').toStdString();
    EXPECT_EQ(second.connection.nick(), QStringLiteral("Carl_"));
    // value() returns an empty string for an index outside the list, so if no nickChanged came at
    // all the comparison fails instead of reading past the end.
    EXPECT_EQ(second.nicks.value(second.nicks.size() - 1), QStringLiteral("Carl_"));
    EXPECT_TRUE(hasLineContaining(second.statuses, QStringLiteral("registered as Carl_")));

    Watched third(settings());
    ASSERT_TRUE(third.openAndJoin()) << third.statuses.join('\n').toStdString();
    EXPECT_EQ(third.connection.nick(), QStringLiteral("Carl__"));
    QStringList names = first->names(kRoom);
    names.sort();
    EXPECT_EQ(names, QStringList({"Carl", "Carl_", "Carl__"}));

    // The others see our lines from the nick the server gave us.
    third.connection.sendChannelText(QStringLiteral("still here"));
    EXPECT_TRUE(
        waitUntil([&] { return first->textsBy(QStringLiteral("Carl__"), kRoom).size() == 1; }));
}

TEST_F(IrcServerTest, MembersFollowJoinPartQuitKickAndNick) {
    auto ann = peer(QStringLiteral("Ann")); // first in: the channel's operator
    Watched carl(settings());
    ASSERT_TRUE(carl.openAndJoin());
    auto members = [&] { return carl.connection.members(); };
    EXPECT_TRUE(members().contains(QStringLiteral("Ann")));

    auto bob = peer(QStringLiteral("Bob"));
    ASSERT_TRUE(waitUntil([&] { return members().contains(QStringLiteral("Bob")); }));
    EXPECT_EQ(members().last(), QStringLiteral("Bob")) << "arrivals go to the end";
    auto cid = peer(QStringLiteral("Cid"));
    auto dan = peer(QStringLiteral("Dan"));
    // Waiting for Dan is enough for both: Cid was in the room before Dan joined, and the server's
    // lines reach Carl in order on one link.
    ASSERT_TRUE(waitUntil([&] { return members().contains(QStringLiteral("Dan")); }));

    // One change made by another member and its expected effect on Carl's list: the name that must
    // go and the one that must come. An empty added means that nobody arrives.
    struct Change {
        const char* what;
        std::function<void()> act;
        QString gone;
        QString added;
    };
    // The order matters, because the cases build on each other: the first renames Bob to Bobby,
    // and the last kicks Bobby. The kick also needs Ann to be the operator, which she is by having
    // entered first.
    const std::vector<Change> changes{
        {"NICK", [&] { bob->sendRaw("NICK Bobby"); }, "Bob", "Bobby"},
        {"PART", [&] { cid->sendRaw("PART #room :later"); }, "Cid", {}},
        {"QUIT", [&] { dan->quit(); }, "Dan", {}},
        {"KICK", [&] { ann->sendRaw("KICK #room Bobby :out"); }, "Bobby", {}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_TRUE(waitUntil([&] {
            return !members().contains(c.gone) &&
                   (c.added.isEmpty() || members().contains(c.added));
        })) << members().join(' ').toStdString();
    }
    // Sorted so that this compares only who is left, whatever order the changes above put the
    // names in.
    QStringList left = members();
    left.sort();
    EXPECT_EQ(left, QStringList({"Ann", "Carl"}));
}

TEST_F(IrcServerTest, KickedRejoinsAfterTheDelay) {
    auto ann = peer(QStringLiteral("Ann"));
    Watched carl(settings());
    ASSERT_TRUE(carl.openAndJoin());
    auto carlJoins = [](const IrcLine& l) { return l.command == "JOIN" && l.nick == "Carl"; };
    // Carl's first JOIN is waited for here so that it lies before the KICK in Ann's lines. The
    // later search starts at the KICK's index and can then be satisfied only by a second JOIN.
    ASSERT_GE(ann->waitForLine(carlJoins), 0);
    const qsizetype statesBefore = carl.states.size();
    ann->sendRaw("KICK #room Carl :out");
    const int kickAt = ann->waitForLine([](const IrcLine& l) { return l.command == "KICK"; });
    ASSERT_GE(kickAt, 0);
    EXPECT_GE(ann->waitForLine(carlJoins, kickAt), 0);
    // Only states recorded after the kick are looked at, since Registered also occurs during the
    // first connection. Seeing it in this part shows that Carl left the room while still
    // registered, and isJoined() that he came back.
    EXPECT_TRUE(waitUntil([&] {
        return carl.states.mid(statesBefore).contains(irc::State::Registered) &&
               carl.connection.isJoined();
    })) << carl.statuses.join('\n').toStdString();
}

// Banned, invite-only, a key or a full channel: the client says why and stops trying.
TEST_F(IrcServerTest, RefusedRejoinStopsAndSaysWhy) {
    struct Case {
        QByteArray mode;
        QString reason;
    };
    // Each mode must close the channel to a Carl who has just been kicked. The ban mask fits Carl0
    // by its wildcard. With "+l 1" the limit is one member, and Ann, who stays, fills that place
    // once Carl3 is out.
    const std::vector<Case> cases{{"+b Carl*!*@*", QStringLiteral("banned")},
                                  {"+i", QStringLiteral("invite")},
                                  {"+k sesame", QStringLiteral("key")},
                                  {"+l 1", QStringLiteral("full")}};
    NgircdOptions quick; // one connection for each case, all at once
    quick.floodLimits = false;
    startServer(quick);
    auto ann = peer(QStringLiteral("Ann"), {}); // first in each channel: its operator
    std::vector<std::unique_ptr<Watched>> carls;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString channel = QStringLiteral("r%1").arg(i);
        ASSERT_TRUE(ann->join(QLatin1Char('#') + channel));
        carls.push_back(
            std::make_unique<Watched>(settings(QStringLiteral("Carl%1").arg(i), false, channel)));
        carls.back()->connection.open();
    }
    // All of them must be in before any mode is set, or a first join could be refused and there
    // would be nobody to kick.
    for (auto& carl : carls)
        ASSERT_TRUE(carl->waitForState(irc::State::Joined));
    for (size_t i = 0; i < cases.size(); ++i) {
        // The mode goes before the kick on the same link, so the server has it in force when the
        // client tries to rejoin 300 ms later.
        ann->sendRaw("MODE #r" + QByteArray::number(qulonglong(i)) + ' ' + cases[i].mode);
        ann->sendRaw("KICK #r" + QByteArray::number(qulonglong(i)) + " Carl" +
                     QByteArray::number(qulonglong(i)) + " :out");
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].mode.toStdString());
        const Watched& carl = *carls[i];
        EXPECT_TRUE(waitUntil([&] { return hasLineContaining(carl.statuses, cases[i].reason); }))
            << carl.statuses.join('\n').toStdString();
        // Being refused a channel must not cost the connection: the client stays registered, just
        // outside the room.
        EXPECT_EQ(carl.connection.state(), irc::State::Registered);
    }
}

TEST_F(IrcServerTest, LinesBothWays) {
    auto ann = peer(QStringLiteral("Ann"));
    Watched carl(settings());
    ASSERT_TRUE(carl.openAndJoin());

    ann->say(kRoom, QStringLiteral("«¬» Zoë ³ ›"));
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the A and C of ACTION would become part of the escape. The same goes for the "bold"
    // and "04red" pieces below.
    ann->sendRaw("PRIVMSG #room :\x01"
                 "ACTION waves\x01");
    // The bytes E9 and E8 are followed here by a blank and a plain letter, so they cannot be UTF-8
    // sequences. The client has to fall back to the single-byte reading, which gives "café crème"
    // below.
    ann->sendRaw("PRIVMSG #room :caf\xe9 cr\xe8me"); // cp1252, not UTF-8
    ann->sendRaw("PRIVMSG #room :\x02"
                 "bold\x02 and \x03"
                 "04red");
    ASSERT_TRUE(waitUntil([&] { return carl.textsOf(QStringLiteral("Ann")).size() >= 4; }));
    ASSERT_EQ(carl.messages.size(), 4u);
    EXPECT_EQ(carl.messages[0].text, QStringLiteral("«¬» Zoë ³ ›"));
    EXPECT_FALSE(carl.messages[0].action);
    EXPECT_FALSE(carl.messages[0].own);
    EXPECT_EQ(carl.messages[1].text, QStringLiteral("waves"));
    EXPECT_TRUE(carl.messages[1].action);
    EXPECT_EQ(carl.messages[2].text, QStringLiteral("café crème"));
    // Formatting codes are expected to come through untouched; the connection reports them and
    // does not strip them.
    EXPECT_EQ(carl.messages[3].text, QStringLiteral("\x02"
                                                    "bold\x02 and \x03"
                                                    "04red"));

    EXPECT_TRUE(carl.connection.sendChannelText(QStringLiteral("«¬» Quorvel Player ¬ [Zoë]")));
    const quint64 action = carl.connection.sendChannelAction(QStringLiteral("dances"));
    EXPECT_TRUE(action);
    // Recorded at once, before the next wait, so that the handler finds the id when the delivery
    // comes and marks the message as an action.
    carl.actionIds << action;
    ASSERT_TRUE(waitUntil([&] { return ann->said(QStringLiteral("Carl")).size() >= 2; }));
    const QList<Said> heard = ann->said(QStringLiteral("Carl"));
    EXPECT_EQ(heard[0].target, kRoom);
    EXPECT_EQ(heard[0].text, QStringLiteral("«¬» Quorvel Player ¬ [Zoë]"));
    EXPECT_EQ(heard[1].text, QStringLiteral("\x01"
                                            "ACTION dances\x01"));
    // Our own lines are reported once each, echoed or not.
    EXPECT_TRUE(waitUntil([&] { return carl.textsOf(QStringLiteral("Carl")).size() >= 2; }));
    const auto own = std::count_if(carl.messages.begin(), carl.messages.end(),
                                   [](const Watched::Message& m) { return m.own; });
    EXPECT_EQ(own, 2);
    EXPECT_EQ(carl.textsOf(QStringLiteral("Carl")),
              QStringList({"«¬» Quorvel Player ¬ [Zoë]", "dances"}));
}

// Long texts go out as several lines that each fit, split between characters, and
// together say all of it, in order.
TEST_F(IrcServerTest, LongLinesArriveWholeAndInOrder) {
    NgircdOptions relaxed;
    relaxed.floodLimits = false;
    startServer(relaxed);
    auto ann = peer(QStringLiteral("Ann"));
    irc::ConnectionSettings s = settings();
    s.lineIntervalMs = 50;
    Watched carl(s);
    ASSERT_TRUE(carl.openAndJoin());

    // About 2,000 bytes each: words of mixed widths, and a run without any blank.
    QString words;
    const QStringList pieces{QStringLiteral("love"), QStringLiteral("Zoë"),
                             QStringLiteral("«¬»"),  QStringLiteral("日本語"),
                             QStringLiteral("🎵🎶"),   QStringLiteral("x³›")};
    // The running number makes each word different, so a lost, repeated or swapped word shows in
    // the comparison. The length is measured in UTF-8 bytes because the limit for a line counts
    // bytes, not characters.
    for (int i = 0; words.toUtf8().size() < 2000; ++i)
        words += pieces.at(i % pieces.size()) + QString::number(i) + QLatin1Char(' ');
    words = words.trimmed();
    QString run;
    // The characters take 4, 2 and 3 bytes in turn, 9 for each round. After 222 rounds the run has
    // 1,998 bytes, and one more note makes 2,002. Cutting at a fixed byte count would therefore
    // often land inside a character.
    for (int i = 0; run.toUtf8().size() < 2000; ++i)
        run += i % 3 == 0   ? QStringLiteral("🎵")
               : i % 3 == 1 ? QStringLiteral("ë")
                            : QStringLiteral("語");
    const QStringList texts{words, run, QStringLiteral("after")};
    for (const QString& text : texts)
        ASSERT_TRUE(carl.connection.sendChannelText(text));

    // "after" was queued last and lines keep their order, so once it is the last one heard, all
    // the pieces before it are in.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList got = ann->textsBy(QStringLiteral("Carl"), kRoom);
        return !got.isEmpty() && got.last() == QStringLiteral("after");
    })) << ann->textsBy(QStringLiteral("Carl")).join('|').toStdString();

    const QList<Said> heard = ann->said(QStringLiteral("Carl"), kRoom);
    for (const IrcLine& line : ann->lines())
        if (line.command == "PRIVMSG" && line.nick == "Carl") {
            // An IRC line may have 512 bytes including its CR and LF, which are added back here.
            // The raw line is measured as Ann gets it, with the sender's prefix in front, so the
            // client has to leave room for that prefix when it splits.
            EXPECT_LE(line.raw.size() + 2, 512);
            // Decoding puts a replacement character in place of a broken sequence, so bytes cut
            // inside a character do not survive the way there and back.
            EXPECT_EQ(QString::fromUtf8(line.params.last()).toUtf8(), line.params.last())
                << "split inside a character";
        }
    // Whether a split at a blank keeps the blank or not, no other character may go.
    auto squeezed = [](QString t) { return t.remove(QLatin1Char(' ')); };
    QString all;
    for (const Said& said : heard)
        all += said.text;
    EXPECT_EQ(squeezed(all), squeezed(texts.join(QString())));
    // About 2,000 bytes cannot fit in three lines of 512 (1,536), so each long text needs at least
    // four. Two of them and "after" make nine.
    EXPECT_GE(heard.size(), 2 * 4 + 1);
    // The blank-free run arrives as pieces that together are exactly the run.
    QString runBack;
    for (const Said& said : heard)
        if (!said.text.contains(QLatin1Char(' ')) && said.text != QStringLiteral("after") &&
            !said.text.contains(QStringLiteral("love")))
            runBack += said.text;
    EXPECT_EQ(runBack, run);
}

// The real pace against the server's own flood limits: nothing lost, nothing reordered,
// no disconnect, and not faster than a burst of 5 and then one line a second.
TEST_F(IrcServerTest, ThirtyLinesAtOnceArriveInOrderAtTheDefaultPace) {
    auto ann = peer(QStringLiteral("Ann"));
    Watched carl(settingsAtTheDefaultPace());
    ASSERT_TRUE(carl.openAndJoin());
    const int statesBefore = int(carl.states.size());

    QStringList texts;
    for (int i = 1; i <= 30; ++i)
        texts << QStringLiteral("%1 - Song number %1 of the listing.mp3")
                     .arg(i, 2, 10, QLatin1Char('0'));
    for (const QString& text : texts)
        ASSERT_TRUE(carl.connection.sendChannelText(text));
    // There has been no wait since the first send, so nearly the whole listing must still be
    // queued. A small number here would mean that lines were written without regard to the pace.
    EXPECT_GE(carl.connection.queuedLines(), 20);

    QElapsedTimer clock;
    clock.start();
    // Stays -1 until the first line is seen. The span is then counted from that arrival, so the
    // delay before the first line does not add to it.
    qint64 firstAt = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            const qsizetype n = ann->textsBy(QStringLiteral("Carl")).size();
            if (n >= 1 && firstAt < 0)
                firstAt = clock.elapsed();
            return n >= 30;
        },
        90000))
        << ann->textsBy(QStringLiteral("Carl")).size();
    const qint64 span = clock.elapsed() - firstAt;
    EXPECT_EQ(ann->textsBy(QStringLiteral("Carl"), kRoom), texts);
    // With 5 lines in the burst, the other 25 take about 25 seconds at one a second. The bound of
    // 20 leaves room for uneven arrival but still fails if the lines come in a rush.
    EXPECT_GE(span, 20000) << "25 lines after the burst at one a second";
    // Any disconnect or reconnect would have added states, so an unchanged count shows that one
    // link carried the whole listing.
    EXPECT_EQ(carl.states.size(), statesBefore) << "the connection dropped";
    EXPECT_TRUE(carl.connection.isJoined());
    EXPECT_TRUE(waitUntil([&] { return carl.drains > 0 && carl.connection.queuedLines() == 0; }));
}

// A server that stops answering is found out by our own PING, not only when TCP gives up.
TEST_F(IrcServerTest, UnansweredPingCountsTheConnectionDead) {
    irc::ConnectionSettings s = settings();
    // Half a second of silence and then a second and a half without an answer make about two
    // seconds, well inside the 20 that waitForState allows by default.
    s.idlePingMs = 500;
    s.pingTimeoutMs = 1500;
    Watched carl(s);
    ASSERT_TRUE(carl.openAndJoin());

    server->freeze();
    EXPECT_TRUE(carl.waitForState(irc::State::Disconnected))
        << carl.statuses.join('\n').toStdString();
    server->thaw();
    EXPECT_TRUE(carl.waitForState(irc::State::Joined, 30000))
        << carl.statuses.join('\n').toStdString();
}

// A line the server refuses is shown, not lost silently.
TEST_F(IrcServerTest, RefusedChannelLineIsReported) {
    auto ann = peer(QStringLiteral("Ann"));
    Watched carl(settings());
    ASSERT_TRUE(carl.openAndJoin());
    ann->sendRaw("MODE #room +m");
    // Ann seeing the MODE shows that the server has applied it. Without this wait Carl's line
    // could get in before the room is moderated. Carl has no voice, since Ann entered first and is
    // the operator.
    ASSERT_TRUE(ann->waitForLine([](const IrcLine& l) { return l.command == "MODE"; }) >= 0);
    carl.connection.sendChannelText(QStringLiteral("can anyone hear me"));
    EXPECT_TRUE(waitUntil([&] {
        return hasLineContaining(carl.notices, QStringLiteral("cannot send"));
    })) << carl.notices.join('\n').toStdString();
    EXPECT_TRUE(ann->textsBy(QStringLiteral("Carl")).isEmpty());
}

TEST_F(IrcServerTest, ServerPasswordIsSentAndNeverShown) {
    const QByteArray secret = "Pa55-w0rd-zebra";
    NgircdOptions withPassword;
    withPassword.password = secret;
    startServer(withPassword);

    irc::ConnectionSettings wrong = settings();
    // Different from the real password, so each of the two searches below looks for the very text
    // that its own connection sent.
    wrong.password = "Wr0ng-pa55-okapi";
    Watched refused(wrong);
    refused.connection.open();
    // ngIRCd refuses with ERROR alone, no 464: still a refusal that retrying cannot mend.
    EXPECT_TRUE(waitUntil([&] {
        return hasLineContaining(refused.statuses, QStringLiteral("refused the password"));
    })) << refused.statuses.join('\n').toStdString();
    // Here -1 stands for no retry being planned. The quick settings would otherwise have the
    // client trying again within a second.
    EXPECT_EQ(refused.connection.retryInMs(), -1);
    EXPECT_FALSE(refused.connection.isJoined());
    EXPECT_FALSE(refused.everythingShown().contains(QString::fromUtf8(wrong.password)));
    refused.connection.close(0);

    irc::ConnectionSettings right = settings(QStringLiteral("Dee"));
    right.password = secret;
    Watched accepted(right);
    ASSERT_TRUE(accepted.openAndJoin()) << accepted.statuses.join('\n').toStdString();
    EXPECT_FALSE(accepted.everythingShown().contains(QString::fromUtf8(secret)));
}

} // namespace

namespace {

// Numbers are padded to two digits, as in "offer 01". Up to 99 the texts are all different, so
// indexOf() on the list gives a line's place in the listing.
QStringList numbered(const QString& what, int count) {
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << QStringLiteral("%1 %2").arg(what).arg(i, 2, 10, QLatin1Char('0'));
    return texts;
}

} // namespace

// The server dies in the middle of a listing (ngIRCd does not echo). Every line reaches the
// room at least once and in order after the restart; the lines the connection reports as
// said are exactly the listing, once each, as the other member saw it.
TEST_F(IrcServerTest, ARestartMidListingLosesNoLineWithoutEcho) {
    startServer({.floodLimits = false});
    auto ann = peer(QStringLiteral("Ann"));
    irc::ConnectionSettings s = settings();
    // One line every 100 ms makes the 40 lines last about four seconds, so stopping the server
    // after Ann has seen ten falls in the middle of the listing.
    s.burstLines = 1;
    s.lineIntervalMs = 100;
    s.sendIntervalMs = 100;  // a server without flood limits
    s.reconnectMinMs = 3000; // Ann is back in the room before Carl
    s.reconnectMaxMs = 5000;
    Watched carl(s);
    ASSERT_TRUE(carl.openAndJoin());
    const QStringList texts = numbered(QStringLiteral("listing line"), 40);
    for (const QString& text : texts)
        ASSERT_TRUE(carl.connection.sendChannelText(text));
    ASSERT_TRUE(waitUntil([&] { return ann->textsBy(QStringLiteral("Carl")).size() >= 10; }));
    server->stop();
    // Read after the stop, so it also holds lines that came in between the tenth and the end of
    // the link. The first Ann keeps what she heard although her connection is gone.
    QStringList seen = ann->textsBy(QStringLiteral("Carl"), kRoom);
    QString error;
    ASSERT_TRUE(server->start(&error)) << error.toStdString();
    auto ann2 = peer(QStringLiteral("Ann"));
    ASSERT_TRUE(waitUntil([&] { return ann2->textsBy(QStringLiteral("Carl")).contains(texts.last()); },
                          30000))
        << carl.statuses.join('\n').toStdString();
    const QStringList after = ann2->textsBy(QStringLiteral("Carl"), kRoom);
    // Sent again from the first line not known taken: a repeat is possible, a gap is not.
    ASSERT_FALSE(after.isEmpty());
    const qsizetype resumedAt = texts.indexOf(after.first());
    ASSERT_GE(resumedAt, 0);
    EXPECT_LE(resumedAt, seen.size()) << "a gap between the two runs";
    EXPECT_EQ(after, texts.mid(resumedAt));
    EXPECT_EQ(seen, texts.mid(0, seen.size()));
    QStringList reported;
    const auto ownReported = [&] {
        reported.clear();
        for (const Watched::Message& m : carl.messages)
            if (m.own)
                reported << m.text;
        // At least as many, not exactly as many: a line reported twice also ends the wait, and the
        // comparison with the listing then shows it.
        return reported.size() >= texts.size();
    };
    // The last lines are confirmed by the PING asked once the queue is empty.
    EXPECT_TRUE(waitUntil(ownReported, 10000));
    EXPECT_EQ(reported, texts);
}

// The owner's line typed during a long listing on a paced link goes out next, and the
// listing goes on after it.
TEST_F(IrcServerTest, TheOwnersLineOvertakesALongListing) {
    auto ann = peer(QStringLiteral("Ann"));
    Watched carl(settingsAtTheDefaultPace());
    ASSERT_TRUE(carl.openAndJoin());
    const QStringList texts = numbered(QStringLiteral("offer"), 60);
    for (const QString& text : texts)
        ASSERT_TRUE(carl.connection.sendChannelText(text));
    // Six lines is one more than the burst, so from here on the listing moves at one line a second
    // and a long queue is left behind it.
    ASSERT_TRUE(waitUntil([&] { return ann->textsBy(QStringLiteral("Carl")).size() >= 6; }));
    QElapsedTimer clock;
    clock.start();
    // The second argument marks the line as typed by the owner; the listing's lines are sent
    // without it and keep their place in the queue.
    ASSERT_TRUE(carl.connection.sendChannelText(QStringLiteral(".pause"), true));
    // In the room (its confirmation may come later: a PING asks only after several lines).
    ASSERT_TRUE(
        waitUntil([&] { return ann->textsBy(QStringLiteral("Carl")).contains(".pause"); }, 10000));
    // Some 50 lines are still waiting, close to a minute at this pace. Two seconds allow for the
    // next free slot and the way to Ann, but not for a turn at the end of the queue.
    EXPECT_LT(clock.elapsed(), 2000) << "the typed line waited behind the listing";
    const int before = int(ann->textsBy(QStringLiteral("Carl")).indexOf(QStringLiteral(".pause")));
    // With .pause at index 7 this waits for ten lines, so at least two of the listing's lines have
    // followed it.
    ASSERT_TRUE(waitUntil([&] { return ann->textsBy(QStringLiteral("Carl")).size() >= before + 3; }));
    QStringList program = ann->textsBy(QStringLiteral("Carl"), kRoom);
    program.removeAll(QStringLiteral(".pause"));
    // Once .pause is taken out, what Ann heard must be the listing's beginning with nothing
    // missing or swapped. Only that much is compared, as the rest is still queued when the test
    // ends.
    EXPECT_EQ(program, texts.mid(0, program.size())) << "the listing lost its order";
}
