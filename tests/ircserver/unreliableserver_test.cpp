// The real program against servers that make delivery hard: one that never answers our
// PING and does not echo, one that drops the link after every third line, and one that
// kicks the player thousands of times while it is out already. The owner is obeyed at once
// all the same, dead links end when they are said to, resends stop, and nothing piles up.

#include "../irc/scriptedserver.h"
#include "support/qtprinters.h"
#include "support/quorvelprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");
const QByteArray kReplyStart = "PRIVMSG #room :\xC2\xAB\xC2\xAC\xC2\xBB ";

class UnreliableServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QFile::exists(kProgram))
            GTEST_SKIP() << "quorvel is not built";
        QString error;
        ASSERT_TRUE(work.isValid());
        songs = work.filePath(QStringLiteral("songs"));
        if (!copyDemoSongs(QStringLiteral(QUORVEL_SOURCE_DIR),
                           QStringLiteral(QUORVEL_BINARY_DIR "/tests/ircserver"), songs, &error))
            GTEST_SKIP() << error.toStdString();
        server.capLs = {"multi-prefix"}; // no echo-message: PINGs confirm our lines
    }

    void TearDown() override {
        if (player && player->isRunning()) {
            player->type(QStringLiteral(".exit"));
            player->waitForExit(15000); // else it is killed with the process object
        }
    }

    void startPlayer(const QString& timings) {
        player = std::make_unique<QuorvelProcess>(
            kProgram,
            consoleOnIrc(QStringLiteral("irc://127.0.0.1:%1/room").arg(server.port()),
                         work.filePath(QStringLiteral("mp3.ini")), timings),
            songs);
        ASSERT_TRUE(player->start());
        ASSERT_GE(server.waitForLine(kReplyStart + "loaded", 0, 60000), 0)
            << player->transcript().toStdString();
    }

    // How often each of the player's lines went to the server, over every link.
    QHash<QByteArray, int> timesSent() const {
        QHash<QByteArray, int> n;
        for (const QByteArray& l : server.allLines)
            if (l.startsWith("PRIVMSG #room :"))
                ++n[l];
        return n;
    }

    int errLinesWith(const QString& text) { return int(player->err().filter(text).size()); }

    QTemporaryDir work;
    QString songs;
    ScriptedServer server;
    std::unique_ptr<QuorvelProcess> player;
};

// Quick links, and a PING unanswered for 3 s is a dead link.
const QString kTimings = QStringLiteral(
    "reconnectMinMs=200,reconnectMaxMs=400,lineIntervalMs=50,sendBurst=10,sendIntervalMs=50,"
    "pingTimeoutMs=3000,rejoinAfterKickMs=500");

TEST_F(UnreliableServer, APingNeverAnsweredHoldsNothingUpAndEndsTheLinkOnTime) {
    server.answerPing = false;
    startPlayer(kTimings);

    // The owner's command is carried out as typed: its answer goes out at once, with no
    // confirmation of the line to wait for.
    const int mark = int(server.allLines.size());
    QElapsedTimer clock;
    clock.start();
    player->type(QStringLiteral(".vol?"));
    ASSERT_TRUE(ScriptedServer::waitFor(
        [&] {
            for (int i = mark; i < server.allLines.size(); ++i)
                if (server.allLines[i].startsWith(kReplyStart + "Quorvel Player \xC2\xAC vol:"))
                    return true;
            return false;
        },
        10000))
        << player->transcript().toStdString();
    EXPECT_LT(clock.elapsed(), 3000);

    // The link ends when the unanswered PING says, not minutes later.
    const int errMark = int(player->err().size());
    ASSERT_GE(player->waitForErr(
                  [](const QString& l) { return l.contains(u"no answer to PING within 3 s"_qs); },
                  errMark, 10000),
              0)
        << player->transcript().toStdString();
    EXPECT_LT(clock.elapsed(), 8000);

    // Each line goes again on a few links at most, then is told as not delivered, by name.
    ASSERT_GE(player->waitForErr(
                  [](const QString& l) {
                      return l.contains(u"not delivered to #room: «¬» Quorvel Player ¬ vol:"_qs);
                  },
                  0, 30000),
              0)
        << player->transcript().toStdString();
    const int connectionsThen = server.connections;
    ScriptedServer::waitFor([] { return false; }, 4000); // two more dead links at least
    EXPECT_GT(server.connections, connectionsThen);
    for (auto it = timesSent().cbegin(); it != timesSent().cend(); ++it)
        EXPECT_LE(it.value(), 3) << it.key().constData();

    // .exit is obeyed as typed too: QUIT follows.
    const int quitMark = int(server.lines.size());
    player->type(QStringLiteral(".exit"));
    EXPECT_GE(server.waitForLine("QUIT", quitMark, 15000), 0) << player->transcript().toStdString();
    EXPECT_TRUE(player->waitForExit(15000));
}

TEST_F(UnreliableServer, ALinkDroppedAfterEveryThirdLineStopsResendingInTheEnd) {
    auto privmsgs = std::make_shared<int>(0); // the server outlives this body
    server.onLine = [this, privmsgs](const QByteArray& line) {
        if (line.startsWith("PRIVMSG") && ++*privmsgs % 3 == 0) {
            server.drop();
            return true;
        }
        return false;
    };
    startPlayer(kTimings);
    for (const char* command : {".help", ".vol?", ".dir?", ".bw?", ".bal?", ".mp3s?"})
        player->type(QString::fromUtf8(command));
    // Every line goes out; after a few links nothing more is sent again.
    qsizetype last = -1;
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(ScriptedServer::waitFor(
        [&] {
            if (server.allLines.size() != last) {
                last = server.allLines.size();
                quiet.restart();
            }
            return quiet.elapsed() > 3000 && !timesSent().isEmpty();
        },
        90000))
        << player->transcript().toStdString();
    const QHash<QByteArray, int> sent = timesSent();
    EXPECT_GE(sent.size(), 10) << "the commands and their answers: "
                               << QByteArrayList(sent.keys()).join('|').toStdString();
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        EXPECT_LE(it.value(), 3) << it.key().constData();
    EXPECT_TRUE(player->isRunning());
}

TEST_F(UnreliableServer, KicksWhileOutCountOnce) {
    startPlayer(kTimings);
    const int mark = int(server.lines.size());
    const int errMark = int(player->err().size());
    QByteArray kicks;
    for (int i = 0; i < 5000; ++i)
        kicks += ":Op!o@h KICK #room Carl :out\r\n";
    QElapsedTimer clock;
    clock.start();
    server.send(kicks.chopped(2));
    // The first kick counts: one line, and the rejoin after its wait, not after 5,000 doublings.
    ASSERT_GE(server.waitForLine("JOIN #room", mark, 20000), 0)
        << player->transcript().toStdString();
    EXPECT_LT(clock.elapsed(), 5000);
    ScriptedServer::waitFor([] { return false; }, 300);
    int said = 0;
    for (int i = errMark; i < player->err().size(); ++i)
        said += player->err()[i].contains(u"kicked from #room"_qs);
    EXPECT_EQ(said, 1) << player->transcript().toStdString();
}

} // namespace
