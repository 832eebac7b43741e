// The player as most IRC users would run it: attached to their ZNC bouncer as the same
// user as their usual IRC client, on the machine with the speakers. A plain ngIRCd is
// behind the bouncer, with a third member in the channel.

#include "support/ircpeer.h"
#include "support/ngircdserver.h"
#include "support/qtprinters.h"
#include "support/quorvelprocess.h"
#include "support/zncbouncer.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

const QString kRoom = QStringLiteral("#room");
const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");

// Between a client and the bouncer: hides capabilities from the bouncer's CAP LS, so that
// the client sees a bouncer that does not offer them.
class CapHidingProxy : public QObject {
  public:
    CapHidingProxy(quint16 upstream, QList<QByteArray> hidden)
        : upstream_(upstream), hidden_(std::move(hidden)) {
        connect(&listener_, &QTcpServer::newConnection, this, &CapHidingProxy::accept);
    }
    bool listen() { return listener_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return listener_.serverPort(); }

  private:
    void accept() {
        while (QTcpSocket* client = listener_.nextPendingConnection()) {
            client->setParent(this);
            auto* server = new QTcpSocket(this);
            auto* pending = new QByteArray;
            connect(server, &QObject::destroyed, [pending] { delete pending; });
            connect(client, &QTcpSocket::readyRead, server,
                    [client, server] { server->write(client->readAll()); });
            connect(server, &QTcpSocket::readyRead, client, [this, client, server, pending] {
                *pending += server->readAll();
                qsizetype end;
                while ((end = pending->indexOf('\n')) >= 0) {
                    client->write(rewrite(pending->left(end + 1)));
                    pending->remove(0, end + 1);
                }
            });
            connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            server->connectToHost(QHostAddress::LocalHost, upstream_);
        }
    }

    QByteArray rewrite(const QByteArray& line) const {
        const IrcLine parsed = IrcLine::parse(line.trimmed());
        if (parsed.command != "CAP" || parsed.param(1) != "LS")
            return line;
        const qsizetype colon = line.indexOf(" :", line.indexOf(" LS"));
        if (colon < 0)
            return line;
        QList<QByteArray> kept;
        for (const QByteArray& cap : line.mid(colon + 2).trimmed().split(' '))
            if (!hidden_.contains(cap.left(cap.indexOf('=') < 0 ? cap.size() : cap.indexOf('='))))
                kept << cap;
        return line.left(colon + 2) + kept.join(' ') + "\r\n";
    }

    quint16 upstream_;
    QList<QByteArray> hidden_;
    QTcpServer listener_;
};

class QuorvelBehindBouncer : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        QUORVEL_SKIP_WITHOUT_NGIRCD(false);
        QUORVEL_SKIP_WITHOUT_ZNC();
        if (!QFile::exists(kProgram))
            GTEST_SKIP() << "quorvel is not built";
        QString error;
        ASSERT_TRUE(work.isValid());
        songs = work.filePath(QStringLiteral("songs"));
        if (!copyDemoSongs(QStringLiteral(QUORVEL_SOURCE_DIR),
                           QStringLiteral(QUORVEL_BINARY_DIR "/tests/bouncer"), songs, &error))
            GTEST_SKIP() << error.toStdString();

        NgircdOptions serverOptions;
        serverOptions.floodLimits = false;
        server = std::make_unique<NgircdServer>(serverOptions);
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        ann = std::make_unique<IrcPeer>(QStringLiteral("Ann"));
        ASSERT_TRUE(ann->connectTo(server->port(), {}, &error)) << error.toStdString();
        ASSERT_TRUE(ann->join(kRoom));

        ZncOptions bouncerOptions;
        bouncerOptions.serverPort = server->port();
        bouncerOptions.timestampPrefix = GetParam();
        bouncer = std::make_unique<ZncBouncer>(bouncerOptions);
        ASSERT_TRUE(bouncer->start(&error)) << error.toStdString();
        // The bouncer is in the channel for the user before any client attaches.
        ASSERT_GE(ann->waitForLine([](const IrcLine& l) { return l.command == "JOIN" &&
                                                                 l.nick == "Carl"; },
                                   0, 60000),
                  0)
            << bouncer->log().toStdString();
    }

    // The user's usual IRC client, attached to the bouncer as the same user.
    std::unique_ptr<IrcPeer> attachOtherClient() {
        auto client = std::make_unique<IrcPeer>(QStringLiteral("Carl"));
        QString error;
        EXPECT_TRUE(client->connectTo(bouncer->port(), bouncer->clientPassword(), &error))
            << error.toStdString();
        EXPECT_GE(client->waitForLine([](const IrcLine& l) { return l.command == "366"; }), 0);
        return client;
    }

    // Starts the player on the bouncer (or `url`) and waits until its loaded line has
    // reached Ann.
    void startPlayer(const QString& url = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
        env.insert(QStringLiteral("QUORVEL_IRC_PASSWORD"),
                   QString::fromUtf8(bouncer->clientPassword()));
        const int mark = int(ann->lines().size());
        player = std::make_unique<QuorvelProcess>(
            kProgram,
            consoleOnIrc(url.isEmpty() ? bouncer->url() : url,
                         work.filePath(QStringLiteral("mp3.ini"))),
            songs, env);
        ASSERT_TRUE(player->start());
        ASSERT_TRUE(waitUntil([&] { return carlSaid(*ann, "«¬» loaded", mark); }, 60000))
            << player->transcript().toStdString();
    }

    static bool carlSaid(const IrcPeer& peer, const char* start, int from = 0) {
        return peer.saidStarting(QStringLiteral("Carl"), kRoom, QString::fromUtf8(start), from);
    }

    QTemporaryDir work;
    QString songs;
    std::unique_ptr<NgircdServer> server;
    std::unique_ptr<ZncBouncer> bouncer;
    std::unique_ptr<IrcPeer> ann;
    std::unique_ptr<QuorvelProcess> player;
};

// What the user types in their usual client is obeyed, and everyone hears the answer;
// ".exit" detaches the player only: the user stays in the channel.
TEST_P(QuorvelBehindBouncer, TheUsersOtherClientCommandsThePlayer) {
    std::unique_ptr<IrcPeer> other = attachOtherClient();
    startPlayer();

    int annMark = int(ann->lines().size());
    int otherMark = int(other->lines().size());
    other->say(kRoom, QStringLiteral(".vol?"));
    EXPECT_TRUE(waitUntil([&] { return carlSaid(*ann, "«¬» Quorvel Player ¬ vol:", annMark); }))
        << player->transcript().toStdString();
    EXPECT_TRUE(waitUntil([&] { return carlSaid(*other, "«¬» Quorvel Player ¬ vol:", otherMark); }));

    annMark = int(ann->lines().size());
    otherMark = int(other->lines().size());
    other->say(kRoom, QStringLiteral(".play love"));
    for (const IrcPeer* peer : {ann.get(), other.get()}) {
        const int mark = peer == ann.get() ? annMark : otherMark;
        EXPECT_TRUE(waitUntil([&] { return carlSaid(*peer, "«¬» [1) Love Me Tender.mp3]", mark); },
                              30000))
            << peer->textsBy(QStringLiteral("Carl"), kRoom, mark).join('\n').toStdString();
    }
    // Obeyed once: the command reached the player from the bouncer, not again as an echo.
    EXPECT_EQ(player->out().count(QStringLiteral("Carl:\t.play love")), 1)
        << player->transcript().toStdString();

    annMark = int(ann->lines().size());
    other->say(kRoom, QStringLiteral(".exit"));
    ASSERT_TRUE(player->waitForExit(30000)) << player->transcript().toStdString();
    EXPECT_EQ(player->exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return carlSaid(*ann, "«¬» unloaded", annMark); }));
    // The user is still there for everyone, and their client still hears the room.
    ann->say(kRoom, QStringLiteral("still here?"));
    const int heard = other->waitForLine(
        [](const IrcLine& l) { return l.nick == "Ann" && l.text() == "still here?"; }, otherMark);
    EXPECT_GE(heard, 0);
    EXPECT_TRUE(other->isConnected());
    EXPECT_EQ(ann->find(
                  [](const IrcLine& l) {
                      return l.nick == "Carl" && (l.command == "PART" || l.command == "QUIT");
                  },
                  annMark),
              -1);
    EXPECT_TRUE(ann->names(kRoom).contains(QStringLiteral("Carl")));
}

// The same command said again is the owner's again, whichever client says it: never taken
// for a late echo of the first. Said here, it runs once, echo or not.
TEST_P(QuorvelBehindBouncer, TheSameCommandAgainFromEitherClientIsObeyedAgain) {
    if (GetParam())
        GTEST_SKIP() << "the bouncer's time stamps change nothing here";
    std::unique_ptr<IrcPeer> other = attachOtherClient();
    startPlayer();
    const QString answer = QStringLiteral("«¬» Quorvel Player ¬ vol:");
    const auto answers = [&](int from) {
        return int(ann->textsBy(QStringLiteral("Carl"), kRoom, from).filter(answer).size());
    };
    const int mark = int(ann->lines().size());
    const auto wait = [](int ms) { waitUntil([] { return false; }, ms); };
    // Twice from the laptop, seconds apart.
    other->say(kRoom, QStringLiteral(".vol?"));
    ASSERT_TRUE(waitUntil([&] { return answers(mark) == 1; }))
        << player->transcript().toStdString();
    wait(4000);
    other->say(kRoom, QStringLiteral(".vol?"));
    EXPECT_TRUE(waitUntil([&] { return answers(mark) == 2; }))
        << player->transcript().toStdString();
    // Typed here once: obeyed once.
    player->type(QStringLiteral(".vol?"));
    EXPECT_TRUE(waitUntil([&] { return answers(mark) == 3; }))
        << player->transcript().toStdString();
    wait(1000);
    EXPECT_EQ(answers(mark), 3) << "a typed line ran twice";
    // Then the same from the laptop: obeyed too.
    wait(3000);
    other->say(kRoom, QStringLiteral(".vol?"));
    EXPECT_TRUE(waitUntil([&] { return answers(mark) == 4; }))
        << player->transcript().toStdString();
    wait(1000);
    EXPECT_EQ(answers(mark), 4) << player->transcript().toStdString();
}

// Commands said before the player attached come back as the bouncer's playback: they are
// shown as history, never carried out, whatever the bouncer's time stamps look like.
TEST_P(QuorvelBehindBouncer, PlayedBackCommandsAreShownNotObeyed) {
    {
        std::unique_ptr<IrcPeer> other = attachOtherClient();
        other->say(kRoom, QStringLiteral(".vol 10"));
        other->say(kRoom, QStringLiteral(".exit"));
        ASSERT_GE(ann->waitForLine([](const IrcLine& l) { return l.text() == ".exit"; }), 0);
        other->quit();
    }
    // Without server-time (and batch) the bouncer marks playback only by its own lines
    // around it, and prefixes each line with its time when asked to.
    CapHidingProxy noServerTime(bouncer->port(), {"server-time", "znc.in/server-time-iso",
                                                  "batch", "znc.in/batch"});
    ASSERT_TRUE(noServerTime.listen());
    const QString proxied = QStringLiteral("irc://127.0.0.1:%1/room").arg(noServerTime.port());

    for (const QString& url : {bouncer->url(), proxied}) {
        SCOPED_TRACE(url.toStdString());
        startPlayer(url);
        const int annMark = int(ann->lines().size());
        player->type(QStringLiteral(".vol?"));
        ASSERT_TRUE(
            waitUntil([&] { return carlSaid(*ann, "«¬» Quorvel Player ¬ vol:", annMark); }, 30000))
            << player->transcript().toStdString();
        EXPECT_FALSE(carlSaid(*ann, "«¬» Quorvel Player ¬ vol: 10%", annMark));
        EXPECT_FALSE(carlSaid(*ann, "«¬» unloaded", annMark));
        EXPECT_TRUE(player->isRunning());
        const auto shownAsHistory = [&](const char* text) {
            return player->waitForErr(
                       [&](const QString& l) {
                           return l.startsWith(QStringLiteral("# history")) &&
                                  l.endsWith(QString::fromUtf8(text));
                       },
                       0, 1000) >= 0;
        };
        EXPECT_TRUE(shownAsHistory(".vol 10")) << player->transcript().toStdString();
        EXPECT_TRUE(shownAsHistory(".exit"));
        for (const QString& line : player->out())
            EXPECT_FALSE(line.endsWith(QStringLiteral(".exit")) ||
                         line.endsWith(QStringLiteral(".vol 10")))
                << "history in the room text: " << line.toStdString();

        player->type(QStringLiteral(".exit"));
        ASSERT_TRUE(player->waitForExit(30000)) << player->transcript().toStdString();
        EXPECT_EQ(player->exitCode(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(TimestampPrefix, QuorvelBehindBouncer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PrefixOn" : "PrefixOff";
                         });

} // namespace
