// The real program against a server that tries to get a line obeyed that the owner did not
// say live: a stranger whose nick folds into ours only by the wrong case mapping, one behind
// a byte-order mark, one who says a command just before we take his nick, and a bouncer's
// playback whose end never comes. Only the owner's live lines may be answered.

#include "../irc/scriptedserver.h"
#include "support/qtprinters.h"
#include "support/quorvelprocess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");
constexpr QByteArrayView kReply = "PRIVMSG #room :\xC2\xAB\xC2\xAC\xC2\xBB Quorvel Player";

class HostileServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QFile::exists(kProgram))
            GTEST_SKIP() << "quorvel is not built";
        QString error;
        ASSERT_TRUE(work.isValid());
        const QString songs = work.filePath(QStringLiteral("songs"));
        if (!copyDemoSongs(QStringLiteral(QUORVEL_SOURCE_DIR),
                           QStringLiteral(QUORVEL_BINARY_DIR "/tests/ircserver"), songs, &error))
            GTEST_SKIP() << error.toStdString();
        server.isupport = "PREFIX=(ov)@+ CHANTYPES=# CASEMAPPING=ascii";
        server.names = "@Op";
        QStringList args = consoleOnIrc(
            QStringLiteral("irc://127.0.0.1:%1/room").arg(server.port()),
            work.filePath(QStringLiteral("mp3.ini")),
            QStringLiteral("reconnectMinMs=200,reconnectMaxMs=1000,lineIntervalMs=50"));
        args[args.indexOf(QStringLiteral("--nick")) + 1] = QStringLiteral("Carl[");
        player = std::make_unique<QuorvelProcess>(kProgram, args, songs);
        ASSERT_TRUE(player->start());
        ASSERT_GE(server.waitForLine("PRIVMSG #room :\xC2\xAB\xC2\xAC\xC2\xBB loaded", 0, 60000), 0)
            << player->transcript().toStdString();
    }

    void TearDown() override {
        if (player && player->isRunning()) {
            server.send(":" + ownerNick + "!c@h PRIVMSG #room :.exit");
            player->waitForExit(10000);
        }
    }

    int replies(int from) const {
        int n = 0;
        for (int i = from; i < server.lines.size(); ++i)
            n += server.lines[i].startsWith(kReply.toByteArray());
        return n;
    }

    // Sends the server's `lines` in one go, then, once the player has handled them (and its
    // own PINGs are answered), the owner's own ".vol?": only that one may be answered.
    void onlyTheOwnerIsAnswered(const QList<QByteArray>& lines) {
        const int from = int(server.lines.size());
        for (const QByteArray& l : lines)
            server.send(l);
        ASSERT_TRUE(server.roundTrip());
        server.send(":" + ownerNick + "!c@h PRIVMSG #room :.vol?");
        ASSERT_TRUE(ScriptedServer::waitFor([&] { return replies(from) >= 1; }, 15000))
            << player->transcript().toStdString();
        // Anything answered before the owner's line would have come before its answer; allow
        // a moment for a stray second one all the same.
        ScriptedServer::waitFor([&] { return replies(from) >= 2; }, 500);
        EXPECT_EQ(replies(from), 1) << player->transcript().toStdString();
    }

    QTemporaryDir work;
    ScriptedServer server;
    std::unique_ptr<QuorvelProcess> player;
    QByteArray ownerNick = "Carl[";
};

TEST_F(HostileServer, OnlyTheOwnersLiveLinesAreObeyed) {
    {
        SCOPED_TRACE("a stranger whose nick folds into ours only under rfc1459");
        onlyTheOwnerIsAnswered({":Carl{!x@h JOIN #room", ":Carl{!x@h PRIVMSG #room :.vol?",
                                ":Carl{!x@h NICK Dave", ":Dave!x@h PRIVMSG #room :.vol?",
                                ":Dave!x@h PART #room"});
        EXPECT_EQ(server.indexOf("JOIN", server.indexOf("JOIN") + 1), -1); // still in
    }
    {
        SCOPED_TRACE("a byte-order mark before our nick");
        onlyTheOwnerIsAnswered({":\xEF\xBB\xBF" "Carl[!x@h PRIVMSG #room :.vol?"});
    }
    {
        SCOPED_TRACE("a command said just before we take the speaker's nick");
        server.send(":Dave!d@h JOIN #room");
        ASSERT_TRUE(server.roundTrip());
        ownerNick = "Dave"; // the owner's line that follows: under the nick we take
        onlyTheOwnerIsAnswered({":Dave!d@h PRIVMSG #room :.vol?", ":Dave!d@h NICK Dave2",
                                ":Carl[!c@h NICK Dave"});
    }
    {
        SCOPED_TRACE("a playback whose end never comes");
        server.send(":***!znc@znc.in PRIVMSG #room :Buffer Playback...");
        onlyTheOwnerIsAnswered({":" + ownerNick + "!c@h PRIVMSG #room :.vol 10"});
        EXPECT_EQ(server.indexOf("PRIVMSG #room :\xC2\xAB\xC2\xAC\xC2\xBB Quorvel Player "
                                 "\xC2\xAC Volume at 10"),
                  -1);
    }
}

} // namespace
