// The real program on InspIRCd set up as networks that kill floods run it: a burst of 10
// commands, then one a second, no fake lag ("Excess Flood" past that). Long listings, a
// server restart in the middle of one, and the owner's command behind one: every line
// arrives, in order, the link is never closed for flooding, and the owner is not held up.
// Once without echo-message (PINGs confirm our lines) and once with it.

#include "support/ircpeer.h"
#include "support/qtprinters.h"
#include "support/quorvelprocess.h"
#include "support/servicesnetwork.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

const QString kRoom = QStringLiteral("#room");
const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");
// The budget at the server's own rate (a burst of 5 of its 10, then one a second): any
// command it did not count would show as a flood. Reconnects wait until Ann is back.
const QString kTimings = QStringLiteral(
    "reconnectMinMs=3000,reconnectMaxMs=5000,lineIntervalMs=1000,sendBurst=5,sendIntervalMs=1000");

class FloodLimits : public ::testing::TestWithParam<bool> {
  protected:
    FloodLimits() : network(NetworkOptions{true, GetParam()}) {}

    void SetUp() override {
        QUORVEL_SKIP_WITHOUT_SERVICES();
        if (!QFile::exists(kProgram))
            GTEST_SKIP() << "quorvel is not built";
        QString error;
        ASSERT_TRUE(work.isValid());
        songs = work.filePath(QStringLiteral("songs"));
        if (!copyDemoSongs(QStringLiteral(QUORVEL_SOURCE_DIR),
                           QStringLiteral(QUORVEL_BINARY_DIR "/tests/ircserver"), songs, &error))
            GTEST_SKIP() << error.toStdString();
        // Songs enough for long listings: 40 "item" and 60 "tune".
        const QString demo = QDir(songs).filePath(QStringLiteral("Night Drive.mp3"));
        for (int i = 1; i <= 60; ++i) {
            const QString n = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
            if (i <= 40)
                ASSERT_TRUE(
                    QFile::copy(demo, QDir(songs).filePath(QStringLiteral("item %1.mp3").arg(n))));
            ASSERT_TRUE(
                QFile::copy(demo, QDir(songs).filePath(QStringLiteral("tune %1.mp3").arg(n))));
        }
        // A song that plays through the whole test: a minute of quiet.
        const QString wav = work.filePath(QStringLiteral("quiet.wav"));
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("sox"),
                              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                               QStringLiteral("-c"), QStringLiteral("2"), wav,
                               QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("60")}),
            0);
        ASSERT_EQ(QProcess::execute(QStringLiteral("lame"),
                                    {QStringLiteral("--quiet"), wav,
                                     QDir(songs).filePath(QStringLiteral("Long Quiet.mp3"))}),
                  0);
        ASSERT_TRUE(network.startServer(&error)) << error.toStdString();
        ASSERT_TRUE(joinAnn());
        player = std::make_unique<QuorvelProcess>(
            kProgram,
            consoleOnIrc(network.url(QStringLiteral("room")),
                         work.filePath(QStringLiteral("mp3.ini")), kTimings),
            songs);
        ASSERT_TRUE(player->start());
        ASSERT_TRUE(
            waitUntil([&] { return !offers(QStringLiteral("«¬» loaded")).isEmpty(); }, 60000))
            << player->transcript().toStdString();
    }

    void TearDown() override {
        if (player && player->isRunning()) {
            player->type(QStringLiteral(".exit"));
            player->waitForExit(30000);
        }
        // However it went: never closed for flooding.
        if (player)
            EXPECT_TRUE(player->err().filter(u"closed for flooding"_qs).isEmpty() &&
                        player->err().filter(u"Excess Flood"_qs).isEmpty())
                << player->transcript().toStdString();
    }

    bool joinAnn() {
        ann = std::make_unique<IrcPeer>(QStringLiteral("Ann"));
        QString error;
        const bool joined = ann->connectTo(network.port(), {}, &error) && ann->join(kRoom);
        EXPECT_TRUE(joined) << error.toStdString();
        return joined;
    }

    // Carl's lines that Ann (this one) has, starting with `start`.
    QStringList offers(const QString& start, int from = 0) const {
        QStringList out;
        for (const QString& t : ann->textsBy(QStringLiteral("Carl"), kRoom, from))
            if (t.startsWith(start))
                out << t;
        return out;
    }

    static QStringList numbered(const char* word, int count) {
        QStringList texts;
        for (int i = 1; i <= count; ++i)
            texts
                << QStringLiteral("%1 %2").arg(QLatin1String(word)).arg(i, 2, 10, QLatin1Char('0'));
        return texts;
    }

    // The song names in offer lines, in the order Ann got them.
    static QStringList songsOffered(const QStringList& lines, const char* word) {
        QStringList names;
        for (const QString& l : lines) {
            const qsizetype at = l.indexOf(QLatin1String(word));
            if (at >= 0 && !l.contains(u"''"_qs))
                names << l.mid(at, qsizetype(qstrlen(word)) + 3);
        }
        return names;
    }

    QTemporaryDir work;
    QString songs;
    ServicesNetwork network;
    std::unique_ptr<IrcPeer> ann;
    std::unique_ptr<QuorvelProcess> player;
};

TEST_P(FloodLimits, AListingAcrossARestartArrivesWholeAndInOrder) {
    const QStringList items = numbered("item", 40);
    player->type(QStringLiteral(".play item"));
    ASSERT_TRUE(
        waitUntil([&] { return songsOffered(offers(u"«¬»"_qs), "item").size() >= 10; }, 60000))
        << player->transcript().toStdString();
    const QStringList before = songsOffered(offers(u"«¬»"_qs), "item");
    network.stopServer();
    QString error;
    ASSERT_TRUE(network.startServer(&error)) << error.toStdString();
    ASSERT_TRUE(joinAnn());
    // The hint after the listing ends it.
    ASSERT_TRUE(waitUntil(
        [&] { return !offers(u"«¬» Quorvel Player ¬ [type ''.play''"_qs).isEmpty(); }, 120000))
        << player->transcript().toStdString();
    const QStringList after = songsOffered(offers(u"«¬»"_qs), "item");
    ASSERT_FALSE(after.isEmpty());
    // Sent again from the first line not known taken: a repeat is possible, a gap is not.
    const qsizetype resumedAt = items.indexOf(after.first());
    ASSERT_GE(resumedAt, 0);
    EXPECT_LE(resumedAt, before.size()) << "a gap between the two links";
    EXPECT_EQ(after, items.mid(resumedAt));
    EXPECT_EQ(before, items.mid(0, before.size()));
}

TEST_P(FloodLimits, TheOwnersPauseBehindALongListingIsCarriedOutAtOnce) {
    player->type(QStringLiteral(".play Long Quiet"));
    ASSERT_TRUE(waitUntil(
        [&] { return !offers(u"«¬» Quorvel Player ¬ [Long Quiet]"_qs).isEmpty(); }, 30000))
        << player->transcript().toStdString();
    player->type(QStringLiteral(".play tune"));
    ASSERT_TRUE(
        waitUntil([&] { return songsOffered(offers(u"«¬»"_qs), "tune").size() >= 6; }, 60000))
        << player->transcript().toStdString();
    const int mark = int(ann->lines().size());
    QElapsedTimer clock;
    clock.start();
    player->type(QStringLiteral(".pause"));
    // The player's own state, asked on the console every 100 ms.
    const auto paused = [&] {
        const int from = int(player->out().size());
        player->type(QStringLiteral("/player"));
        return player->waitForOut([](const QString& l) { return l.startsWith(u"# player"_qs); },
                                  from, 5000) >= 0 &&
               player->out().filter(u"# player"_qs).last().contains(u"state=paused"_qs);
    };
    ASSERT_TRUE(waitUntil(paused, 20000)) << player->transcript().toStdString();
    EXPECT_LT(clock.elapsed(), 3000) << "the owner's .pause waited";
    // Its answer follows, behind what was already queued.
    EXPECT_TRUE(waitUntil(
        [&] { return !offers(u"«¬» Quorvel Player ¬ Paused"_qs, mark).isEmpty(); }, 60000));
    // The listing goes on after it, in order.
    const int pausedAt = int(ann->lines().size());
    ASSERT_TRUE(waitUntil(
        [&] { return songsOffered(offers(u"«¬»"_qs, pausedAt), "tune").size() >= 3; }, 20000));
    const QStringList tunes = numbered("tune", 60);
    const QStringList offered = songsOffered(offers(u"«¬»"_qs), "tune");
    EXPECT_EQ(offered, tunes.mid(0, offered.size()));
}

INSTANTIATE_TEST_SUITE_P(EchoOrNot, FloodLimits, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithEcho" : "WithoutEcho";
                         });

} // namespace
