// The real program streaming to an Icecast that misbehaves: answers cut short, never given,
// trickled or endless, a server that stops reading, fails or answers garbage. Whatever it
// does, the room is answered at once, the stream that can flow flows without a stall, the
// program's memory stays bounded and the room is told one clear line.

#include "support/hostileicecast.h"
#include "support/processusage.h"
#include "support/quorvelprocess.h"
#include "support/selfsignedcertificate.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using testsupport::HostileIcecast;
using testsupport::QuorvelProcess;
using Mode = HostileIcecast::Mode;

const QString kProgram = QStringLiteral(QUORVEL_PROGRAM);
// Bounds that the faults broke by seconds to forever; what was measured is printed.
constexpr qint64 kAnswerMs = 1000;
constexpr qint64 kQueryMs = 1500; // ".listen?" waits up to a second for the count
constexpr qint64 kStallMs = 250;
constexpr double kMostMb = 200;

// What a row expects of the program against one of the server's modes.
struct Row {
    const char* what;
    Mode mode;
    QString line;  // the line the room is told (after the address, when on the air first)
    bool flows;    // the stream goes on meanwhile
    QString query; // what ".listen?" then says of the link
};

class HostileIcecastTest : public ::testing::Test {
  protected:
    explicit HostileIcecastTest(bool tls = false) : overTls(tls) {}

    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        QString error;
        QStringList listen{QStringLiteral("--listen"), server.sourceUrl()};
        if (overTls) {
            if (const QString why = testsupport::selfSignedUnavailableReason(); !why.isEmpty())
                GTEST_SKIP() << why.toStdString();
            const auto certificate = testsupport::makeSelfSignedCertificate(work.path(), &error);
            ASSERT_TRUE(certificate) << error.toStdString();
            ASSERT_TRUE(server.useTls(certificate->certificate, certificate->key));
            listen = QStringList{QStringLiteral("--listen"), server.tlsSourceUrl(),
                                 QStringLiteral("--listen-fingerprint"),
                                 QString::fromLatin1(certificate->fingerprint.toHex(':'))};
        }
        const QString songs = work.filePath(QStringLiteral("songs"));
        if (!testsupport::copyDemoSongs(QStringLiteral(QUORVEL_SOURCE_DIR),
                                        QStringLiteral(QUORVEL_BINARY_DIR "/tests/stream"), songs,
                                        &error))
            GTEST_SKIP() << error.toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
        env.insert(QStringLiteral("QUORVEL_LISTEN_PASSWORD"), QStringLiteral("hush"));
        player = std::make_unique<QuorvelProcess>(
            kProgram,
            QStringList{QStringLiteral("--console"), QStringLiteral("--audio"),
                        QStringLiteral("null"), QStringLiteral("--nick"), QStringLiteral("Carl"),
                        QStringLiteral("--settings"), work.filePath(QStringLiteral("mp3.ini"))} +
                listen,
            songs, env);
        ASSERT_TRUE(player->start());
        ASSERT_GE(player->waitForOut([](const QString& l) { return l.contains("loaded ¬"); }), 0)
            << player->transcript().toStdString();
        // A song plays, so that its title goes to the server.
        ASSERT_GE(say(QStringLiteral(".pa")), 0);
    }

    // Types the line; the index of Carl's next line that holds `answer`, -1 when none comes
    // within `ms` (the songs' own lines may come between).
    int say(const QString& line, const QString& answer = {}, int ms = 15000) {
        const int mark = int(player->out().size());
        player->type(line);
        return player->waitForOut(
            [&](const QString& l) { return l.startsWith("Carl:\t«¬»") && l.contains(answer); },
            mark, ms);
    }
    // The same, timed; the answer in *answer.
    qint64 timedSay(const QString& line, const QString& expected, QString* answer) {
        QElapsedTimer timer;
        timer.start();
        const int at = say(line, expected);
        const qint64 ms = timer.elapsed();
        *answer = at >= 0 ? player->out().at(at) : QString();
        return at >= 0 ? ms : -1;
    }
    // What the stream itself told the room from `from` on (not the answers to .listen? and
    // .xlisten).
    QStringList told(int from) {
        QStringList lines;
        for (int i = from; i < player->out().size(); ++i) {
            const QString& l = player->out().at(i);
            if (l.contains(QStringLiteral("listen along: ")) && !l.contains(QStringLiteral(" kbps")))
                lines << l;
        }
        return lines;
    }
    void pumpFor(int ms) {
        player->waitForOut([](const QString&) { return false; }, int(player->out().size()), ms);
    }

    // `.listen`, what the room is told, `.listen?`, a few seconds of the stream, `.xlisten`.
    void check(const Row& c);

    const bool overTls;
    QTemporaryDir work;
    HostileIcecast server;
    std::unique_ptr<QuorvelProcess> player;
};

void HostileIcecastTest::check(const Row& c) {
    SCOPED_TRACE(c.what);
    server.mode = c.mode;
    const int logins = server.logins();
    const int mark = int(player->out().size());
    QElapsedTimer sinceListen;
    sinceListen.start();
    player->type(QStringLiteral(".listen"));
    const int at = player->waitForOut([&](const QString& l) { return l.contains(c.line); }, mark,
                                      c.mode == Mode::StopsReading ? 30000 : 10000);
    ASSERT_GE(at, 0) << player->transcript().toStdString();
    const qint64 toldAfter = sinceListen.elapsed();

    QString answer;
    server.forgetGaps();
    const qint64 queryMs = timedSay(QStringLiteral(".listen?"), QStringLiteral(" kbps"), &answer);
    EXPECT_GE(queryMs, 0);
    EXPECT_LE(queryMs, kQueryMs);
    EXPECT_TRUE(answer.contains(c.query)) << answer.toStdString();
    pumpFor(3000);
    const qint64 gap = server.longestGap();
    if (c.flows) {
        EXPECT_LE(gap, kStallMs);
    }
    if (c.mode == Mode::LoginFails) {
        EXPECT_GE(server.logins() - logins, 2) << "a server in trouble is tried again";
    }
    if (c.mode == Mode::TitleCut || c.mode == Mode::TitleSilent) {
        EXPECT_GE(server.titleRequests(), 1);
    }
    const double mb = testsupport::residentMb(player->pid());
    EXPECT_LE(mb, kMostMb);

    const qint64 stopMs =
        timedSay(QStringLiteral(".xlisten"), QStringLiteral("listen along stopped"), &answer);
    EXPECT_GE(stopMs, 0);
    EXPECT_LE(stopMs, kAnswerMs);
    // One clear line: the address once on the air, or why not; a server that took the stream
    // for a while gave both.
    const QStringList lines = told(mark);
    EXPECT_EQ(lines.size(), c.mode == Mode::StopsReading ? 2 : 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.value(lines.size() - 1).contains(c.line)) << lines.join('\n').toStdString();
    std::printf("%s%-46s told after %5lld ms, .listen? %4lld ms, .xlisten %4lld ms, "
                "longest gap %4lld ms, %5.1f MB\n",
                overTls ? "TLS: " : "", c.what, qlonglong(toldAfter), qlonglong(queryMs),
                qlonglong(stopMs), c.flows ? qlonglong(gap) : -1LL, mb);
}

TEST_F(HostileIcecastTest, TheRoomIsAnsweredAndTheStreamFlowsWhateverTheServerDoes) {
    const QString onAir = QStringLiteral("listen along: ") + server.listenUrl();
    const Row rows[] = {
        {"a title's answer cut before its header ends", Mode::TitleCut, onAir, true,
         QStringLiteral("connected")},
        {"a title never answered", Mode::TitleSilent, onAir, true, QStringLiteral("connected")},
        {"the count trickled a byte at a time", Mode::CountTrickled, onAir, true,
         QStringLiteral("connected")},
        {"a count of 500 MB", Mode::CountHuge, onAir, true, QStringLiteral("connected")},
        {"a server that stops reading", Mode::StopsReading,
         QStringLiteral("listen along: the server takes no data"), false,
         QStringLiteral("reconnecting (the server takes no data")},
        {"the login answered with a 500", Mode::LoginFails,
         QStringLiteral("the server is in trouble (500 Internal Server Error); trying again"),
         false, QStringLiteral("reconnecting (the server is in trouble")},
        {"garbage for an answer", Mode::LoginGarbage,
         QStringLiteral("answers the source login with not an HTTP answer; trying again"), false,
         QStringLiteral("reconnecting (")},
        {"a header of 10 MB", Mode::LoginHugeHeader,
         QStringLiteral("answers the source login with an HTTP header of more than 16 kB; "
                        "trying again"),
         false, QStringLiteral("reconnecting (")},
    };
    for (const Row& row : rows)
        check(row);
}

// The same server over TLS, for the answers that never end: the requests go over TLS too.
class HostileIcecastOverTls : public HostileIcecastTest {
  protected:
    HostileIcecastOverTls() : HostileIcecastTest(true) {}
};

TEST_F(HostileIcecastOverTls, TheRoomIsAnsweredAndTheStreamFlows) {
    const QString onAir = QStringLiteral("listen along: ") + server.tlsListenUrl();
    const Row rows[] = {
        {"a title never answered", Mode::TitleSilent, onAir, true, QStringLiteral("connected")},
        {"the count trickled a byte at a time", Mode::CountTrickled, onAir, true,
         QStringLiteral("connected")},
        {"a server that stops reading", Mode::StopsReading,
         QStringLiteral("listen along: the server takes no data"), false,
         QStringLiteral("reconnecting (the server takes no data")},
    };
    for (const Row& row : rows)
        check(row);
}

} // namespace
