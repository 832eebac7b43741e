// The real program on a real IRC server: `quorvel --console --irc …` as a user starts
// it, typed into on its console, with a plain-socket client as the other member.

#include "support/ircpeer.h"
#include "support/ngircdserver.h"
#include "support/qtprinters.h"
#include "support/quorvelprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

const QString kRoom = QStringLiteral("#room");
const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");

bool startsWith(const QString& line, const char* prefix) {
    return line.startsWith(QString::fromUtf8(prefix));
}

class QuorvelOnIrc : public ::testing::Test {
  protected:
    void SetUp() override {
        QUORVEL_SKIP_WITHOUT_NGIRCD(false);
        if (!QFile::exists(kProgram))
            GTEST_SKIP() << "quorvel is not built";
        QString error;
        ASSERT_TRUE(work.isValid());
        songs = work.filePath(QStringLiteral("songs"));
        if (!copyDemoSongs(QStringLiteral(QUORVEL_SOURCE_DIR),
                           QStringLiteral(QUORVEL_BINARY_DIR "/tests/ircserver"), songs, &error))
            GTEST_SKIP() << error.toStdString();
        server = std::make_unique<NgircdServer>(serverOptions());
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        ann = std::make_unique<IrcPeer>(QStringLiteral("Ann"));
        ASSERT_TRUE(ann->connectTo(server->port(), server->options().password, &error))
            << error.toStdString();
        ASSERT_TRUE(ann->join(kRoom));
    }

    virtual NgircdOptions serverOptions() const { return {}; }

    // Starts the player as Carl and waits until its loaded line has reached Ann.
    void startPlayer(const QStringList& extra = {}, const QByteArray& password = {},
                     const QString& url = {}) {
        launch(extra, password, url);
        ASSERT_TRUE(player->start());
        ASSERT_GE(
            player->waitForOut([](const QString& l) { return startsWith(l, "Carl:\t«¬» loaded"); },
                               0, 60000),
            0)
            << player->transcript().toStdString();
        ASSERT_TRUE(waitUntil([&] { return carlSaidTo(*ann, "«¬» loaded"); }));
    }

    void launch(const QStringList& extra, const QByteArray& password, const QString& url,
                const QString& timings = kQuickIrcTimings) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVEL_IRC_PASSWORD"));
        env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
        if (!password.isEmpty())
            env.insert(QStringLiteral("QUORVEL_IRC_PASSWORD"), QString::fromUtf8(password));
        player = std::make_unique<QuorvelProcess>(
            kProgram,
            consoleOnIrc(url.isEmpty() ? server->url(QStringLiteral("room")) : url,
                         work.filePath(QStringLiteral("mp3.ini")), timings) +
                extra,
            songs, env);
    }

    static bool carlSaidTo(const IrcPeer& peer, const char* start, int from = 0) {
        return peer.saidStarting(QStringLiteral("Carl"), kRoom, QString::fromUtf8(start), from);
    }

    // Types `line` and waits until Ann has a line from Carl that begins with `reply`.
    void typeAndWait(const QString& line, const char* reply) {
        const int mark = int(ann->lines().size());
        player->type(line);
        EXPECT_TRUE(waitUntil([&] { return carlSaidTo(*ann, reply, mark); }, 30000))
            << line.toStdString() << "\n"
            << player->transcript().toStdString();
    }

    // Waits for Carl's QUIT from line `mark` on: his unloaded line reached the room before
    // it, and the program ended with a clean status.
    void expectUnloadedThenCleanEnd(int mark) {
        const int quitAt = ann->waitForLine(
            [](const IrcLine& l) { return l.command == "QUIT" && l.nick == "Carl"; }, mark, 30000);
        ASSERT_GE(quitAt, 0) << player->transcript().toStdString();
        const int unloadedAt = ann->find(
            [](const IrcLine& l) {
                return l.command == "PRIVMSG" && l.nick == "Carl" &&
                       startsWith(l.text(), "«¬» unloaded");
            },
            mark);
        EXPECT_GE(unloadedAt, 0);
        EXPECT_LT(unloadedAt, quitAt);
        ASSERT_TRUE(player->waitForExit());
        EXPECT_EQ(player->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player->exitCode(), 0);
    }

    // The player has ended by itself with status 1, a failure that retrying cannot mend,
    // after saying why in a line "quorvel: …" on standard error that `why` accepts.
    void expectGivenUpSaying(const std::function<bool(const QString&)>& why) {
        ASSERT_TRUE(player->waitForExit(30000)) << player->transcript().toStdString();
        EXPECT_EQ(player->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player->exitCode(), 1);
        EXPECT_GE(player->waitForErr(
                      [&](const QString& l) {
                          return l.startsWith(QStringLiteral("quorvel: ")) && why(l);
                      },
                      0, 0),
                  0)
            << player->transcript().toStdString();
    }

    // Carl's lines as the console printed them, in order.
    QStringList carlOnConsole() {
        QStringList lines;
        for (const QString& line : player->out())
            if (line.startsWith(QStringLiteral("Carl:\t")))
                lines << line.mid(6);
        return lines;
    }

    QTemporaryDir work;
    QString songs;
    std::unique_ptr<NgircdServer> server;
    std::unique_ptr<IrcPeer> ann;
    std::unique_ptr<QuorvelProcess> player;
};

// The session a new user would try by hand, from start to ".exit".
TEST_F(QuorvelOnIrc, TypedCommandsAreAnsweredInTheRoomAsTheConsoleShowsThem) {
    startPlayer();
    EXPECT_GE(player->waitForErr([](const QString& l) { return l == "# irc joined #room"; }), 0);

    typeAndWait(QStringLiteral(".play love"), "«¬» Quorvel Player ¬ [type ''.play''");
    const QStringList listing = ann->textsBy(QStringLiteral("Carl"));
    EXPECT_TRUE(listing.contains(QStringLiteral("«¬» [0) Endless Love.mp3]")))
        << listing.join('\n').toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("«¬» [1) Love Me Tender.mp3]")));
    EXPECT_TRUE(listing.contains(QStringLiteral("«¬» [2) love_song_remix.mp3]")));
    typeAndWait(QStringLiteral(".play 1"), "«¬»");
    typeAndWait(QStringLiteral(".vol 50"), "«¬» Quorvel Player ¬ Volume at 50%");

    // The other member's commands are room text, not commands.
    ann->say(kRoom, QStringLiteral(".exit"));
    ann->say(kRoom, QStringLiteral(".vol 10"));
    ASSERT_GE(player->waitForOut([](const QString& l) { return l == "Ann:\t.vol 10"; }), 0);
    typeAndWait(QStringLiteral(".vol?"), "«¬» Quorvel Player ¬ vol: 50%");
    EXPECT_TRUE(player->isRunning());

    typeAndWait(QStringLiteral(".x Ann"), "«¬» Quorvel Player ¬ [X]'ed Ann");
    const int mark = int(player->out().size());
    player->type(QStringLiteral("/ignored"));
    EXPECT_GE(player->waitForOut([](const QString& l) { return l == "# ignored Ann"; }, mark), 0)
        << player->transcript().toStdString();

    // Every line of Carl's, exactly as printed, in the same order, and nothing else (the
    // console shows each once the server is known to have it, a round trip after Ann).
    EXPECT_TRUE(waitUntil(
        [&] { return ann->textsBy(QStringLiteral("Carl"), kRoom) == carlOnConsole(); }));
    EXPECT_EQ(ann->textsBy(QStringLiteral("Carl"), kRoom), carlOnConsole());
    for (const QString& line : player->out())
        EXPECT_TRUE(line.contains(QLatin1Char('\t')) || line.startsWith(QLatin1String("# ")))
            << "not a room line: " << line.toStdString();
    for (const QString& line : player->err())
        EXPECT_FALSE(line.contains(QLatin1Char('\t')))
            << "room line on stderr: " << line.toStdString();

    // ".exit" right after a listing, with lines still queued for the pace: all of them
    // and the unloaded line reach the room before the client quits.
    const int before = int(ann->lines().size());
    player->type(QStringLiteral(".play love"));
    player->type(QStringLiteral(".exit"));
    expectUnloadedThenCleanEnd(before);
    EXPECT_EQ(ann->textsBy(QStringLiteral("Carl"), kRoom), carlOnConsole());
}

// A song's file name may hold line breaks; they reach the room as blanks and never
// end a protocol line early.
TEST_F(QuorvelOnIrc, SongNamesWithLineBreaksStayOneLine) {
    const QString demo = QDir(songs).filePath(QStringLiteral("Night Drive.mp3"));
    ASSERT_TRUE(QFile::copy(demo, QDir(songs).filePath(QStringLiteral("Quiet\r\nQUIT :x.mp3"))));
    ASSERT_TRUE(
        QFile::copy(demo, QDir(songs).filePath(QStringLiteral("Other\nPRIVMSG #other :x.mp3"))));
    ASSERT_TRUE(ann->join(QStringLiteral("#other")));
    startPlayer();

    typeAndWait(QStringLiteral(".play QUIT"), "«¬»");
    typeAndWait(QStringLiteral(".play PRIVMSG"), "«¬»");
    typeAndWait(QStringLiteral(".vol?"), "«¬» Quorvel Player ¬ vol:");

    const QStringList heard = ann->textsBy(QStringLiteral("Carl"), kRoom);
    auto anyContains = [&](const QString& part) {
        return std::any_of(heard.begin(), heard.end(),
                           [&](const QString& t) { return t.contains(part); });
    };
    EXPECT_TRUE(anyContains(QStringLiteral("Quiet  QUIT :x"))) << heard.join('\n').toStdString();
    EXPECT_TRUE(anyContains(QStringLiteral("Other PRIVMSG #other :x")))
        << heard.join('\n').toStdString();
    EXPECT_TRUE(ann->textsBy(QStringLiteral("Carl"), QStringLiteral("#other")).isEmpty());
    EXPECT_EQ(ann->find([](const IrcLine& l) { return l.nick == "Carl" && l.command == "QUIT"; }),
              -1);
    EXPECT_TRUE(player->isRunning());
    // The console shows a line once the server is known to have it: a round trip after Ann.
    waitUntil([&] { return carlOnConsole() == heard; }, 10000);
    EXPECT_EQ(heard, carlOnConsole());
}

// A folder path longer than one IRC line: the typed ".dir" goes out in pieces, as any
// long line does, and is obeyed whole, once.
TEST_F(QuorvelOnIrc, ALongTypedCommandIsObeyedWhole) {
    QString folder = work.path();
    const QString piece = QStringLiteral("Müsik für den Abend – Ölbilder und Lieder");
    while (folder.toUtf8().size() < 640)
        folder += QLatin1Char('/') + piece;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(QDir(songs).filePath(QStringLiteral("Night Drive.mp3")),
                            QDir(folder).filePath(QStringLiteral("Night Drive.mp3"))));
    const QString line = QStringLiteral(".dir ") + folder;
    ASSERT_GT(line.toUtf8().size(), 512);
    startPlayer();

    typeAndWait(line, "«¬» Quorvel Player ¬ dir is ");
    typeAndWait(QStringLiteral(".mp3s?"), "«¬» Quorvel Player ¬ total mp³'s [1]");
    EXPECT_FALSE(carlSaidTo(*ann, "«¬» Quorvel Player ¬ error"));
    EXPECT_EQ(player->out().count(QStringLiteral("Carl:\t") + line), 1)
        << player->transcript().toStdString();
}

// A service manager's stop (SIGTERM) ends the player as ".exit" does: the unloaded line
// reaches the room before the QUIT, and the status is a clean one.
TEST_F(QuorvelOnIrc, SigtermEndsAsExitDoes) {
    startPlayer();
    const int mark = int(ann->lines().size());
    ASSERT_EQ(::kill(pid_t(player->pid()), SIGTERM), 0);
    expectUnloadedThenCleanEnd(mark);
}

// A channel that will not have the player (here invite-only) is a failure that retrying
// cannot mend: the console says why in one line and ends with status 1.
// Killed and started again: the channel hears the loaded line first, then what was picked up.
TEST_F(QuorvelOnIrc, AfterAKillTheChannelHearsTheLoadedLineThenWhatWasPickedUp) {
    startPlayer();
    typeAndWait(QStringLiteral(".play night"), "«¬» Quorvel Player ¬ [Night Drive]");
    typeAndWait(QStringLiteral(".pause"), "«¬» Quorvel Player ¬ Paused");
    // Kept in the test's own state folder (QuorvelProcess), a moment after the change.
    const QDir kept(songs + QStringLiteral("/.state/quorvel"));
    ASSERT_TRUE(waitUntil([&] {
        QFile file(kept.filePath(
            kept.entryList({QStringLiteral("state-????????????????")}, QDir::Files).value(0)));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("paused=1");
    }));
    ::kill(pid_t(player->pid()), SIGKILL);
    ASSERT_TRUE(player->waitForExit());
    const int mark = int(ann->lines().size());
    startPlayer();
    ASSERT_TRUE(waitUntil([&] { return carlSaidTo(*ann, "«¬» Quorvel Player ¬ picked up", mark); }))
        << player->transcript().toStdString();
    const int loaded = ann->find(
        [](const IrcLine& l) { return l.nick == "Carl" && startsWith(l.text(), "«¬» loaded"); },
        mark);
    const int pickedUp = ann->find(
        [](const IrcLine& l) {
            return l.nick == "Carl" && startsWith(l.text(), "«¬» Quorvel Player ¬ picked up");
        },
        mark);
    EXPECT_LT(loaded, pickedUp);
    EXPECT_TRUE(ann->lines().at(pickedUp).text().startsWith(
        QStringLiteral("«¬» Quorvel Player ¬ picked up [Night Drive] at 00:0")));
    EXPECT_TRUE(ann->lines().at(pickedUp).text().endsWith(QStringLiteral(", paused")));
}

TEST_F(QuorvelOnIrc, ARefusingChannelEndsTheConsoleWithStatus1) {
    const int mark = int(ann->lines().size());
    ann->sendRaw("MODE #room +i");
    ASSERT_GE(ann->waitForLine([](const IrcLine& l) { return l.command == "MODE"; }, mark), 0);
    launch({}, {}, {});
    ASSERT_TRUE(player->start());
    expectGivenUpSaying([](const QString& l) { return l.contains(QStringLiteral("#room")); });
    EXPECT_EQ(player->err().filter(QStringLiteral("invite-only")).size(), 1)
        << "the reason is said once: " << player->transcript().toStdString();
    EXPECT_EQ(ann->find([](const IrcLine& l) { return l.nick == "Carl"; }, mark), -1);
}

// Banned and kicked while in the room: the rejoin is refused, which retrying cannot mend. With
// its input on a pipe that stays open (a script, a service) the console still ends, status 1.
TEST_F(QuorvelOnIrc, ABanOnTheWayBackInEndsTheConsoleWithStatus1) {
    startPlayer();
    const int mark = int(ann->lines().size());
    ann->sendRaw("MODE #room +b Carl!*@*");
    ann->sendRaw("KICK #room Carl :out");
    ASSERT_GE(ann->waitForLine([](const IrcLine& l) { return l.command == "KICK"; }, mark), 0);
    expectGivenUpSaying([](const QString& l) { return l.contains(QStringLiteral("#room")); });
}

// ircs:// at the server's plain port, a slip anyone makes: a setting to mend, said in one
// line within seconds, with the status of other configuration errors; never retried.
TEST_F(QuorvelOnIrc, TlsAtAPlainPortIsSaidOnceAndEndsWithStatus1) {
    const QString url = server->url(QStringLiteral("room"))
                            .replace(QStringLiteral("irc://"), QStringLiteral("ircs://"));
    launch({}, {}, url);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(player->start());
    expectGivenUpSaying([](const QString& l) { return l.contains(u"does not speak TLS"_qs); });
    EXPECT_LT(clock.elapsed(), 10000);
    // Once as the link's end, once as the program's, as a refused password is.
    EXPECT_EQ(player->err().filter(u"disconnected:"_qs).size(), 1)
        << player->transcript().toStdString();
    EXPECT_EQ(player->err().filter(u"does not speak TLS"_qs).size(), 2);
    EXPECT_EQ(player->err().filter(u"connecting to"_qs).size(), 1) << "retried";
}

// After a server restart the player is back in the room and answers what is typed.
TEST_F(QuorvelOnIrc, AnswersAgainAfterAServerRestart) {
    startPlayer();
    typeAndWait(QStringLiteral(".vol 40"), "«¬» Quorvel Player ¬ Volume at 40%");
    server->stop();
    ASSERT_GE(
        player->waitForErr([](const QString& l) { return startsWith(l, "# irc disconnected"); }), 0)
        << player->transcript().toStdString();
    // The room stays while the link is down: what is typed now goes to the channel after
    // the rejoin, and is carried out when it is said there.
    player->type(QStringLiteral(".vol 10"));
    QString error;
    ASSERT_TRUE(server->start(&error)) << error.toStdString();
    ann = std::make_unique<IrcPeer>(QStringLiteral("Ann"));
    ASSERT_TRUE(ann->connectTo(server->port(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(ann->join(kRoom));
    const int joins = int(player->err().count(QStringLiteral("# irc joined #room")));
    ASSERT_TRUE(waitUntil(
        [&] { return player->err().count(QStringLiteral("# irc joined #room")) >= 2; }, 30000))
        << joins << "\n"
        << player->transcript().toStdString();

    typeAndWait(QStringLiteral(".vol?"), "«¬» Quorvel Player ¬ vol: 10%");
    EXPECT_TRUE(player->isRunning());
}

// The player's link is cut in the middle of a listing (an operator KILLs it; Ann stays in
// the room, so she sees all that reaches it). What the program says while it is out waits
// for the rejoin: Ann gets every line of the listing, in order, and the console shows
// Carl's lines as she saw them.
class QuorvelOnIrcWithOperator : public QuorvelOnIrc {
  protected:
    NgircdOptions serverOptions() const override {
        NgircdOptions options;
        options.operatorPassword = "Heron-lamp-2231";
        return options;
    }
};

TEST_F(QuorvelOnIrcWithOperator, WhatIsSaidWhileTheLinkIsDownReachesTheRoomAfterTheRejoin) {
    // Out for at least 2 s: the listing says a line a second, so some fall into the gap.
    launch({}, {}, {},
           QStringLiteral("reconnectMinMs=2000,reconnectMaxMs=2000,lineIntervalMs=250,"
                          "sendBurst=10,sendIntervalMs=250"));
    ASSERT_TRUE(player->start());
    ASSERT_TRUE(waitUntil([&] { return carlSaidTo(*ann, "«¬» loaded"); }, 60000))
        << player->transcript().toStdString();
    ann->sendRaw("OPER oper Heron-lamp-2231");
    ASSERT_GE(ann->waitForLine([](const IrcLine& l) { return l.command == "381"; }), 0);

    const int mark = int(ann->lines().size());
    player->type(QStringLiteral(".play mp3"));
    ASSERT_TRUE(waitUntil([&] { return carlSaidTo(*ann, "«¬» [1) ", mark); }, 30000));
    ann->sendRaw("KILL Carl :cut in the middle of a listing");
    ASSERT_GE(
        player->waitForErr([](const QString& l) { return startsWith(l, "# irc disconnected"); }), 0)
        << player->transcript().toStdString();
    ASSERT_TRUE(waitUntil([&] { return carlSaidTo(*ann, "«¬» Quorvel Player ¬ [type", mark); },
                          30000))
        << player->transcript().toStdString();

    QStringList heard = ann->textsBy(QStringLiteral("Carl"), kRoom, mark);
    heard.removeDuplicates(); // a line the server took just before the cut may come twice
    QStringList offered;
    for (const QString& line : heard)
        if (line.startsWith(QStringLiteral("«¬» [")))
            offered << line;
    ASSERT_EQ(offered.size(), 6) << heard.join('\n').toStdString();
    for (int i = 0; i < offered.size(); ++i)
        EXPECT_TRUE(offered[i].startsWith(QStringLiteral("«¬» [%1) ").arg(i)))
            << heard.join('\n').toStdString();
    // The console shows each line once, in the room's order; Ann may have heard the lines
    // that were on their way at the cut twice (each line of this run is a text of its own).
    const auto annOnce = [&] {
        QStringList once = ann->textsBy(QStringLiteral("Carl"), kRoom);
        once.removeDuplicates();
        return once;
    };
    EXPECT_TRUE(waitUntil([&] { return annOnce() == carlOnConsole(); }))
        << player->transcript().toStdString();
}

// TLS as a user sets it up: ircs://, the fingerprint as tools print it, the password
// from a file or the environment. The password never shows, also not when it fails.
class QuorvelOnIrcWithTls : public QuorvelOnIrc {
  protected:
    void SetUp() override {
        QUORVEL_SKIP_WITHOUT_NGIRCD(true);
        QuorvelOnIrc::SetUp();
    }
    NgircdOptions serverOptions() const override {
        NgircdOptions options;
        options.tls = true;
        options.password = "Opal-kettle-4711";
        return options;
    }
};

// A wrong server password is a setting to mend, not a fault of the link: said once
// without the password, no retries, the end with status 1.
TEST_F(QuorvelOnIrcWithTls, WrongPasswordEndsTheConsoleWithStatus1) {
    const QString url = server->url(QStringLiteral("room"), true);
    const QString print = QString::fromLatin1(server->tlsFingerprint().toHex());
    const QByteArray wrong = "Wrong-kettle-0815";
    launch({"--irc-fingerprint", print}, wrong, url);
    ASSERT_TRUE(player->start());
    expectGivenUpSaying(
        [](const QString& l) { return l.contains(QStringLiteral("refused the password")); });
    EXPECT_FALSE(player->transcript().contains(QString::fromUtf8(wrong)));
}

TEST_F(QuorvelOnIrcWithTls, RightFingerprintJoinsWrongOneSaysWhy) {
    const QString url = server->url(QStringLiteral("room"), true);
    const QByteArray password = server->options().password;
    const QString passwordFile = work.filePath(QStringLiteral("password"));
    {
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password + "\nsecond line\n");
    }
    // "AB:CD:…" as openssl prints it.
    const QString print = QString::fromLatin1(server->tlsFingerprint().toHex(':')).toUpper();
    startPlayer({"--irc-fingerprint", print, "--irc-password-file", passwordFile}, {}, url);
    typeAndWait(QStringLiteral(".vol?"), "«¬» Quorvel Player ¬ vol:");
    EXPECT_FALSE(player->transcript().contains(QString::fromUtf8(password)));
    player->type(QStringLiteral(".exit"));
    EXPECT_TRUE(player->waitForExit());
    // The first run's last lines reach Ann after it has ended: count from its QUIT on.
    ASSERT_GE(
        ann->waitForLine([](const IrcLine& l) { return l.command == "QUIT" && l.nick == "Carl"; }),
        0);

    const int mark = int(ann->lines().size());
    QByteArray wrong = server->tlsFingerprint();
    wrong[31] = char(wrong[31] ^ 0x01);
    launch({"--irc-fingerprint", QString::fromLatin1(wrong.toHex())}, password, url);
    ASSERT_TRUE(player->start());
    // Retrying cannot mend it: said in one line, then the end with status 1.
    expectGivenUpSaying([](const QString& l) {
        return l.contains(QStringLiteral("certificate"), Qt::CaseInsensitive) ||
               l.contains(QStringLiteral("fingerprint"), Qt::CaseInsensitive);
    });
    EXPECT_EQ(ann->find([](const IrcLine& l) { return l.nick == "Carl"; }, mark), -1)
        << "joined although the certificate is not the one asked for";
    EXPECT_FALSE(player->transcript().contains(QString::fromUtf8(password)));
}

} // namespace
