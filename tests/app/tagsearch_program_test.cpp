// The program finds badly named but well tagged songs by their tags, as a user types it on
// its console, and keeps working when its index file is damaged.

#include "support/childprocess.h"
#include "support/qtprinters.h"
#include "support/quorvelprocess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");

// Gives each test a music folder with three tagged songs, plus its own settings and cache. start()
// opens a console session on them and answer() puts a line to it. The cache belongs to the fixture
// and not to the session, so a second start() in the same test meets the index file that the first
// one left.
class TagSearchProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("sox").isEmpty() ||
            QStandardPaths::findExecutable("lame").isEmpty())
            GTEST_SKIP() << "needs sox and lame";
        ASSERT_TRUE(work.isValid());
        music = work.filePath("music");
        ASSERT_TRUE(QDir().mkpath(music + "/Album"));
        ASSERT_TRUE(QDir().mkpath(music + "/Other"));
        const QString wav = work.filePath("tone.wav");
        // One tone of 0.3 seconds serves as the sound of all three songs, which leaves the path
        // and the tags as the differences between them.
        ASSERT_TRUE(runProgram(
            "sox", {"-q", "-n", "-r", "44100", "-c", "1", wav, "synth", "0.3", "sine", "440"}));
        // Names that say nothing: only the tags tell the songs apart.
        const struct {
            const char* name;
            const char* title;
            const char* artist;
            const char* album;
        } songs[] = {
            {"Album/01 Track.mp3", "Winter Café", "Marlene Quist", "Nordlicht"},
            {"Album/02 Track.mp3", "Große Straße", "Marlene Quist", "Nordlicht"},
            {"Other/01 Track.mp3", "Sommer", "Ödön Berg", "Stadtmusik"},
        };
        for (const auto& s : songs)
            ASSERT_TRUE(
                runProgram("lame", {"--quiet", "--tt", QString::fromUtf8(s.title), "--ta",
                                    QString::fromUtf8(s.artist), "--tl", QString::fromUtf8(s.album),
                                    "--tn", "1", wav, music + '/' + s.name}));
    }

    std::unique_ptr<QuorvelProcess> start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Moves the cache below the temporary folder, where the test later looks for the index
        // file, and keeps the user's own cache out of the run.
        env.insert("XDG_CACHE_HOME", work.filePath("cache"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        auto player = std::make_unique<QuorvelProcess>(kProgram,
                                                       QStringList{"--console", "--audio", "null",
                                                                   "--nick", "Carl", "--settings",
                                                                   work.filePath("mp3.ini")},
                                                       music, env);
        EXPECT_TRUE(player->start());
        // Typed lines wait for the start-up announcement to end.
        EXPECT_GE(
            player->waitForOut([](const QString& l) { return l.startsWith("Carl:\t«¬» loaded"); }),
            0);
        return player;
    }

    // Types the line until its answer is not "[no strings found]" (the index works in the
    // background); the answer's lines, each without the name before it.
    QStringList answer(QuorvelProcess& player, const QString& line, int lines = 1) {
        // At most 100 tries with a pause of 100 ms after each, so about ten seconds of pauses
        // beside the waiting itself. An empty list means that no usable answer came, and it fails
        // the caller's comparison.
        for (int tries = 0; tries < 100; ++tries) {
            // Only lines after this position count, so the reply to an earlier try or command is
            // not taken for the answer to this one.
            const int from = int(player.out().size());
            player.type(line);
            const int at = player.waitForOut(
                [](const QString& l) { return l.startsWith("Carl:\t«¬»"); }, from);
            if (at < 0)
                return {};
            if (!player.out().at(at).endsWith("[no strings found]")) {
                player.waitForOut([](const QString&) { return true; }, at + lines - 1);
                QStringList said;
                for (int i = at; i < at + lines && i < player.out().size(); ++i)
                    said << player.out().at(i).section('\t', 1);
                return said;
            }
            QThread::msleep(100);
        }
        return {};
    }

    static QString reply(const char* text) {
        return "«¬» Quorvel Player ¬ " + QString::fromUtf8(text);
    }

    QTemporaryDir work;
    QString music;
};

TEST_F(TagSearchProgram, FindsSongsByArtistAlbumAndTitleAndSurvivesADamagedIndex) {
    {
        auto player = start();
        EXPECT_EQ(answer(*player, ".play marlene quist", 2),
                  (QStringList{reply("[multiple strings found]"), "«¬» [0) Album/01 Track.mp3]"}))
            << player->transcript().toStdString();
        // The offer runs over several lines. Its last one is awaited before ".cancel" is typed,
        // and the cancellation is then looked for only after the lines counted here.
        ASSERT_GE(
            player->waitForOut([](const QString& l) { return l.endsWith("or ''.cancel'']"); }), 0);
        const int offered = int(player->out().size());
        player->type(".cancel");
        ASSERT_GE(
            player->waitForOut([](const QString& l) { return l.endsWith("cancelled]"); }, offered),
            0);
        // The next two searches differ from the tags in spelling: "cafe" has to find "Café", and
        // "STRASSE" has to find "Straße" despite the capitals and the ß written as SS.
        EXPECT_EQ(answer(*player, ".play cafe"), QStringList{reply("[Album/01 Track]")});
        EXPECT_EQ(answer(*player, ".play STRASSE"), QStringList{reply("[Album/02 Track]")});
        EXPECT_EQ(answer(*player, ".play stadtmusik"), QStringList{reply("[Other/01 Track]")});
        // No title, artist or album contains "other"; the word occurs in the folder name of the
        // third song.
        EXPECT_EQ(answer(*player, ".play other"), QStringList{reply("[Other/01 Track]")})
            << "a name that matches wins";
        // The first session ends before its index file is overwritten, so the damage is met by the
        // second session when it opens the file.
        player->type(".exit");
        EXPECT_TRUE(player->waitForExit());
    }
    const QStringList kept = QDir(work.filePath("cache/quorvel")).entryList({"tags-*.sqlite"});
    ASSERT_EQ(kept.size(), 1);
    QFile damaged(work.filePath("cache/quorvel/" + kept.first()));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file keeps its name but loses the header that every SQLite database begins with, so it
    // cannot be opened as a database.
    damaged.write(QByteArray(8192, '\x5a'));
    damaged.close();

    auto player = start();
    // Finding "Ödön" by "odon" shows that the tags were read again from the songs, since nothing
    // of the old index is left.
    EXPECT_EQ(answer(*player, ".play odon"), QStringList{reply("[Other/01 Track]")});
    const int said = player->waitForErr([](const QString& l) { return l.contains("tag index"); });
    ASSERT_GE(said, 0) << player->transcript().toStdString();
    EXPECT_TRUE(player->err().at(said).endsWith("made anew: it could not be read"))
        << player->err().at(said).toStdString();
    player->type(".exit");
    EXPECT_TRUE(player->waitForExit());
}

} // namespace
