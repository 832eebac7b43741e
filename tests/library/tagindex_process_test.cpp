// Several processes keeping one music folder's tags in one file at once.
#include "library/songlist.h"
#include "library/tagindex.h"
#include "support/childprocess.h"
#include "support/texttags.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace {

// Both helpers get the same cache and music folder, so they work on one store file at the same
// time.
TEST(TagIndexProcesses, TwoProcessesIndexingOneFolderAtOnceKeepTheFileWhole) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString music = root.filePath("music"), cache = root.filePath("cache");
    constexpr int kSongs = 400;
    // Twenty songs go to each of the folders 0 to 19. Song 399 becomes "19/19 Track.mp3" with
    // track number 20, since 399 / 20 and 399 % 20 are both 19; the lookup further down relies on
    // this.
    for (int i = 0; i < kSongs; ++i) {
        const QString file = music + QStringLiteral("/%1/%2 Track.mp3").arg(i / 20).arg(i % 20);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(TextTagsFile({QStringLiteral("Song %1").arg(i), QStringLiteral("Marlene Quist"),
                              QStringLiteral("Album %1").arg(i / 20), i % 20 + 1}));
    }
    // Every song has the artist "Marlene Quist", so each helper must print 400 whichever process
    // read the tags.
    const QStringList args{cache, music, QStringLiteral("quist")};
    testsupport::ChildProcess first, second;
    ASSERT_TRUE(first.start(QStringLiteral(TAGINDEX_HELPER), args, {}));
    ASSERT_TRUE(second.start(QStringLiteral(TAGINDEX_HELPER), args, {}));
    // Both are started before either is waited for; waiting in between would run them one after
    // the other.
    for (testsupport::ChildProcess* helper : {&first, &second}) {
        ASSERT_TRUE(helper->waitForExit(60000));
        EXPECT_EQ(helper->exitCode(), 0);
        EXPECT_EQ(helper->takeOutput().trimmed(), QByteArray::number(kSongs));
        EXPECT_EQ(helper->takeErrors(), QByteArray()) << "no trouble with the file";
    }

    // The file is sound and holds every song once: a third index reads none again.
    library::TagIndex index(cache, [](const QString& path) {
        // Records a failure but does not stop the test; the tags are still returned so that the
        // checks below can go on.
        ADD_FAILURE() << "read again: " << path.toStdString();
        return ReadTextTags(path);
    });
    library::SongList songs{library::SongList::Unlisted{}};
    ASSERT_TRUE(songs.setFolder(music));
    index.update(songs.folder(), songs.songNames());
    ASSERT_TRUE(index.waitUntilIndexed(std::chrono::seconds(20)));
    EXPECT_EQ(index.namesMatching(songs.folder(), QStringLiteral("song 399")),
              QStringList{QStringLiteral("19/19 Track.mp3")});
    sqlite3* db = nullptr;
    // Opened with SQLite directly, so that the file is judged without the index's help.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(index.storeFileFor(music)).constData(), &db),
              SQLITE_OK);
    // Gives the first column of the first row, or a null string when the query fails, which then
    // matches neither expected value. The text is copied before the finalize, which ends the life
    // of SQLite's pointer; finalizing a null statement does nothing.
    const auto single = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        QString value;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return value;
    };
    EXPECT_EQ(single("PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(single("SELECT count(*) FROM songs"), QString::number(kSongs));
    sqlite3_close(db);
}

} // namespace
