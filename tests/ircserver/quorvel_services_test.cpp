// The real program on a network with services (InspIRCd and Atheme), logged in to an
// account, through a routine restart: the server comes back before its services, which
// stay away for 10 s. The player stays, and is logged in again once they are back, directly
// and behind a ZNC bouncer that holds the account.

#include "support/ircpeer.h"
#include "support/qtprinters.h"
#include "support/quorvelprocess.h"
#include "support/servicesnetwork.h"
#include "support/zncbouncer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

const QString kRoom = QStringLiteral("#room");
const QString kAccount = QStringLiteral("Carl");
const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");
constexpr int kServicesAwayMs = 10000;

class QuorvelWithServices : public ::testing::Test {
  protected:
    void SetUp() override {
        QUORVEL_SKIP_WITHOUT_SERVICES();
        if (!QFile::exists(kProgram))
            GTEST_SKIP() << "quorvel is not built";
        ASSERT_TRUE(work.isValid());
        QString error;
        songs = work.filePath(QStringLiteral("songs"));
        if (!copyDemoSongs(QStringLiteral(QUORVEL_SOURCE_DIR),
                           QStringLiteral(QUORVEL_BINARY_DIR "/tests/ircserver"), songs, &error))
            GTEST_SKIP() << error.toStdString();
        ASSERT_TRUE(network.start(&error)) << error.toStdString();
        QByteArray bytes(12, Qt::Uninitialized);
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
        password = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        ASSERT_TRUE(network.registerAccount(kAccount, password, &error)) << error.toStdString();
        passwordFile = work.filePath(QStringLiteral("password"));
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        file.write(password + '\n');
        ASSERT_TRUE(joinAnn());
    }

    // Ann, another member of the room, on the server directly (again after a restart).
    bool joinAnn() {
        ann = std::make_unique<IrcPeer>(QStringLiteral("Ann"));
        QString error;
        const bool joined = ann->connectTo(network.port(), {}, &error) && ann->join(kRoom);
        EXPECT_TRUE(joined) << error.toStdString();
        return joined;
    }

    // Starts the player as Carl and waits until its loaded line has reached Ann.
    void startPlayer(const QString& url, const QStringList& extra, const QByteArray& envPassword) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVEL_IRC_PASSWORD"));
        env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
        if (!envPassword.isEmpty())
            env.insert(QStringLiteral("QUORVEL_IRC_PASSWORD"), QString::fromUtf8(envPassword));
        const int mark = int(ann->lines().size());
        player = std::make_unique<QuorvelProcess>(
            kProgram, consoleOnIrc(url, work.filePath(QStringLiteral("mp3.ini"))) + extra, songs,
            env);
        ASSERT_TRUE(player->start());
        ASSERT_TRUE(waitUntil([&] { return carlSaid("«¬» loaded", mark); }, 60000))
            << player->transcript().toStdString();
    }

    bool carlSaid(const char* start, int from) const {
        return ann->saidStarting(QStringLiteral("Carl"), kRoom, QString::fromUtf8(start), from);
    }

    // The server and its services stop; the server alone comes back at once, the services
    // 10 s after they stopped. `whileAway` runs while only the server is up.
    void restartWithTheServicesAway(const std::function<void()>& whileAway) {
        QElapsedTimer away;
        away.start();
        network.stopServices();
        network.stopServer();
        QString error;
        ASSERT_TRUE(network.startServer(&error)) << error.toStdString();
        ASSERT_FALSE(network.offersSasl());
        ASSERT_TRUE(joinAnn());
        whileAway();
        if (HasFatalFailure())
            return;
        waitUntil([&] { return away.elapsed() >= kServicesAwayMs; }, kServicesAwayMs + 1000);
        ASSERT_TRUE(network.startServices(&error)) << error.toStdString();
    }

    // The owner's command typed on the console is carried out and answered in the room.
    void expectObeyed() {
        const int mark = int(ann->lines().size());
        player->type(QStringLiteral(".vol?"));
        EXPECT_TRUE(waitUntil([&] { return carlSaid("«¬» Quorvel Player ¬ vol:", mark); }, 30000))
            << player->transcript().toStdString();
    }

    void expectCleanExit() {
        player->type(QStringLiteral(".exit"));
        ASSERT_TRUE(player->waitForExit(30000)) << player->transcript().toStdString();
        EXPECT_EQ(player->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player->exitCode(), 0);
        EXPECT_FALSE(player->transcript().contains(QString::fromUtf8(password)));
    }

    int errCount(const QString& line) { return int(player->err().count(line)); }

    QTemporaryDir work;
    QString songs;
    ServicesNetwork network;
    QByteArray password;
    QString passwordFile;
    std::unique_ptr<IrcPeer> ann;
    std::unique_ptr<QuorvelProcess> player;
};

// With --irc-account: registered without SASL while the services are away, said once, and
// logged in (SASL after registration) when the server announces SASL again.
TEST_F(QuorvelWithServices, TheAccountLogsInAgainWhenTheServicesComeBack) {
    startPlayer(network.url(QStringLiteral("room")),
                {QStringLiteral("--irc-account"), kAccount, QStringLiteral("--irc-password-file"),
                 passwordFile},
                {});
    const QString loggedIn = QStringLiteral("# irc SASL login succeeded");
    EXPECT_EQ(errCount(loggedIn), 1) << player->transcript().toStdString();
    EXPECT_EQ(ann->accountOf(QStringLiteral("Carl")), kAccount);

    const QString joined = QStringLiteral("# irc joined #room");
    restartWithTheServicesAway([&] {
        ASSERT_TRUE(waitUntil([&] { return errCount(joined) >= 2; }, 30000))
            << player->transcript().toStdString();
        EXPECT_TRUE(player->isRunning());
        EXPECT_TRUE(ann->names(kRoom).contains(QStringLiteral("Carl")));
        EXPECT_EQ(ann->accountOf(QStringLiteral("Carl")), QString());
        EXPECT_EQ(player->err().filter(QStringLiteral("offers no SASL login yet")).size(), 1)
            << player->transcript().toStdString();
    });
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(waitUntil([&] { return errCount(loggedIn) >= 2; }, 30000))
        << player->transcript().toStdString() << network.log().toStdString();
    EXPECT_EQ(ann->accountOf(QStringLiteral("Carl")), kAccount);
    EXPECT_EQ(errCount(joined), 2) << "left the room to log in";
    EXPECT_FALSE(player->transcript().contains(QStringLiteral("not retrying")));
    expectObeyed();
    expectCleanExit();
}

// Behind ZNC the bouncer holds the account and the player stays attached throughout. ZNC
// 1.8 logs in by SASL only as it connects: with "RequireAuth" it disables the network when
// the restarted server offers no SASL, and without it stays logged out when the services
// come back. So a ZNC user keeps RequireAuth off and adds the nickserv module, which
// identifies when NickServ, back, asks for it.
TEST_F(QuorvelWithServices, BehindZncTheBouncerLogsInAgainAndThePlayerStays) {
    QUORVEL_SKIP_WITHOUT_ZNC();
    ZncOptions options;
    options.serverPort = network.port();
    options.networkModules = {QStringLiteral("sasl"), QStringLiteral("nickserv")};
    options.connectAtStart = false;
    ZncBouncer bouncer(options);
    QString error;
    ASSERT_TRUE(bouncer.start(&error)) << error.toStdString();
    {
        // The user sets the bouncer up from their usual client, as ZNC's modules ask.
        IrcPeer user(QStringLiteral("Carl"));
        ASSERT_TRUE(user.connectTo(bouncer.port(), bouncer.clientPassword(), &error))
            << error.toStdString();
        const QString secret = QString::fromUtf8(password);
        user.say(QStringLiteral("*sasl"), QStringLiteral("Set %1 %2").arg(kAccount, secret));
        user.say(QStringLiteral("*sasl"), QStringLiteral("RequireAuth no"));
        user.say(QStringLiteral("*nickserv"), QStringLiteral("Set ") + secret);
        user.say(QStringLiteral("*status"), QStringLiteral("Connect"));
        ASSERT_GE(
            ann->waitForLine(
                [](const IrcLine& l) { return l.command == "JOIN" && l.nick == "Carl"; }, 0, 30000),
            0)
            << bouncer.log().toStdString();
        user.quit();
    }
    EXPECT_EQ(ann->accountOf(QStringLiteral("Carl")), kAccount);
    startPlayer(bouncer.url(), {}, bouncer.clientPassword());

    restartWithTheServicesAway([&] {
        // The bouncer is back in the room, without the login.
        ASSERT_TRUE(
            waitUntil([&] { return ann->names(kRoom).contains(QStringLiteral("Carl")); }, 30000))
            << bouncer.log().toStdString();
        EXPECT_EQ(ann->accountOf(QStringLiteral("Carl")), QString());
    });
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(
        waitUntil([&] { return ann->accountOf(QStringLiteral("Carl")) == kAccount; }, 30000))
        << network.log().toStdString();
    EXPECT_TRUE(player->isRunning());
    EXPECT_EQ(player->err().filter(QStringLiteral("# irc disconnected")).size(), 0)
        << "the player's link to the bouncer dropped: " << player->transcript().toStdString();
    expectObeyed();
    expectCleanExit();
}

} // namespace
