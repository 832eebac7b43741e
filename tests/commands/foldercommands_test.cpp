/*
 * Types the folder commands into the fixture's room and compares the replies, the folder File1
 * lists and what lands in the settings. FolderTest starts with two songs in the usual folder and
 * one in a second folder, so the count tells which of the two is listed. The said() call hands
 * over the lines since the last call, which lets a test check several commands at once, order
 * included. HOME and the current folder belong to the whole process, so tests that change them put
 * them back.
 */
#include "commandfixture.h"

namespace {

class FolderTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        addSongs({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        ASSERT_TRUE(other.isValid());
        // The upper-case ending is deliberate: the count of 1 after ".dir" shows that endings
        // match in either case. The unnamed QFile closes at the end of the statement and leaves an
        // empty file behind.
        QFile(QDir(other.path()).filePath(QStringLiteral("c.MP3"))).open(QIODevice::WriteOnly);
    }
    QTemporaryDir other;
};

TEST_F(FolderTest, DirSwitchesStoresAndAnswersAsTyped) {
    type(QStringLiteral(".dir ") + other.path());
    type(QStringLiteral(".mp3s?"));
    type(QStringLiteral(".dir?"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("dir is ") + other.path()),
                                   reply(QStringLiteral("total mp³'s [1]")),
                                   reply(QStringLiteral("dir: ") + other.path())}));
    EXPECT_EQ(File1.folder(), other.path());
}

// The parameter names a kind of bad folder and not the folder itself, because the temporary paths
// exist only once the fixture has been built.
class BadFolderTest : public FolderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadFolderTest, AnswersOnlyTheErrorAndChangesNothing) {
    // A preset must not show up in settings.writes, or the last check of this test would fail
    // before any command had written.
    settings.preset(QStringLiteral("mp3dir"), QStringLiteral("dir"), QStringLiteral("old"));
    const QString kind = QString::fromUtf8(GetParam());
    QString text;
    QString tried; // the folder named in the answer
    // The kind "empty" matches no branch, so ".dir " is typed with nothing after it and the answer
    // holds "[]". For "long", text is 5000 letters without a slash, thus relative, and the answer
    // names it behind the current folder.
    if (kind == QLatin1String("missing"))
        tried = text = songs.path() + QStringLiteral("/nope");
    else if (kind == QLatin1String("file"))
        tried = text = QDir(songs.path()).filePath(QStringLiteral("a.mp3"));
    else if (kind == QLatin1String("long"))
        tried = QDir::currentPath() + u'/' + (text = QString(5000, QLatin1Char('d')));
    const QString folderBefore = File1.folder();
    type(QStringLiteral(".dir ") + text);
    type(QStringLiteral(".mp3s?"));
    type(QStringLiteral(".dir?"));
    // The "old" comes from the settings, while the count of 2 comes from the list in memory; a
    // refused folder may disturb neither.
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("error: Path not found [") + tried + u']'),
                                   reply(QStringLiteral("total mp³'s [2]")),
                                   reply(QStringLiteral("dir: old"))}));
    EXPECT_EQ(File1.folder(), folderBefore);
    EXPECT_TRUE(settings.writes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Folders, BadFolderTest,
                         ::testing::Values("missing", "file", "empty", "long"));

TEST_F(FolderTest, DirAloneIsRefused) {
    type(QStringLiteral(".dir"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("error: Path not found []"))});
}

TEST_F(FolderTest, ExtraBlanksBelongToTheFolderText) {
    QDir(other.path()).mkdir(QStringLiteral(" spaced"));
    const QString saved = QDir::currentPath();
    QDir::setCurrent(other.path());
    // The first blank ends the command word and the second is the first character of the name "
    // spaced".
    type(QStringLiteral(".dir  spaced"));
    // Relative, so read against the current folder: the blank stays part of the name.
    const QString spaced = QDir::currentPath() + QStringLiteral("/ spaced");
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("dir is ") + spaced)});
    EXPECT_EQ(settings.read(QStringLiteral("mp3dir"), QStringLiteral("dir")), spaced);
    QDir::setCurrent(saved);
}

// "~" and relative folders name the folder a user means: the home folder's, or the one inside
// the current folder. What is stored is absolute, so the next start lists the same folder
// wherever it runs.
TEST_F(FolderTest, HomeAndRelativeFoldersAreMadeAbsolute) {
    QTemporaryDir home;
    QTemporaryDir current;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Music/Rock")));
    ASSERT_TRUE(QDir(current.path()).mkpath(QStringLiteral("music")));
    QFile(home.filePath(QStringLiteral("Music/Rock/x.mp3"))).open(QIODevice::WriteOnly);
    const QByteArray savedHome = qgetenv("HOME");
    const QString savedCurrent = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(home.path()));
    ASSERT_TRUE(QDir::setCurrent(current.path()));
    // Read back instead of taken from current.path(), since the system may report the same folder
    // under another path when a symbolic link is involved.
    const QString here = QDir::currentPath();

    // The cases run in turn on one fixture. The first three count 1 because x.mp3 in Music/Rock is
    // found through its parent folders; the "music" folder is empty and counts 0.
    const struct {
        const char* typed;
        QString folder; // "" when refused
        int songs;
    } cases[] = {
        {"~/Music", home.path() + QStringLiteral("/Music"), 1},
        {"~/Music/", home.path() + QStringLiteral("/Music"), 1},
        {"~", home.path(), 1},
        {"music", here + QStringLiteral("/music"), 0},
        {"./music/../music", here + QStringLiteral("/music"), 0},
        {"~/Nothing", QString(), 0},
        {"nothing", QString(), 0},
        {"~bob", QString(), 0}, // another user's home is not looked up
    };
    for (const auto& c : cases) {
        // Drops the writes of the case before, so a refused case is judged by its own.
        settings.writes.clear();
        type(QStringLiteral(".dir ") + QString::fromUtf8(c.typed));
        if (c.folder.isEmpty()) {
            const QStringList lines = said();
            ASSERT_EQ(lines.size(), 1) << c.typed;
            // The refusal names an absolute path as well, hence the slash right after the bracket,
            // even for "~bob".
            EXPECT_TRUE(lines.first().startsWith(reply(QStringLiteral("error: Path not found [/"))))
                << lines.first().toStdString();
            EXPECT_TRUE(settings.writes.isEmpty()) << c.typed;
            continue;
        }
        type(QStringLiteral(".dir?"));
        type(QStringLiteral(".mp3s?"));
        EXPECT_EQ(said(), QStringList({reply(QStringLiteral("dir is ") + c.folder),
                                       reply(QStringLiteral("dir: ") + c.folder),
                                       reply(QStringLiteral("total mp³'s [%1]").arg(c.songs))}))
            << c.typed;
        EXPECT_EQ(File1.folder(), c.folder) << c.typed;
    }
    qputenv("HOME", savedHome);
    QDir::setCurrent(savedCurrent);
}

// The answer stays empty although File1 already lists songs, because ".dir?" reports the setting.
TEST_F(FolderTest, DirQueryWithNothingStored) {
    type(QStringLiteral(".dir?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("dir: "))});
}

TEST_F(FolderTest, NewSongsCountOnlyAfterRefdir) {
    QFile(QDir(songs.path()).filePath(QStringLiteral("new.mp3"))).open(QIODevice::WriteOnly);
    type(QStringLiteral(".mp3s?"));
    type(QStringLiteral(".refdir"));
    type(QStringLiteral(".mp3s?"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("total mp³'s [2]")),
                                   reply(QStringLiteral("mp3 list refreshed")),
                                   reply(QStringLiteral("total mp³'s [3]"))}));
}

TEST_F(FolderTest, EmptyFolderCountsZero) {
    QTemporaryDir empty;
    type(QStringLiteral(".dir ") + empty.path());
    // Takes away the ".dir" answer, so that the count stands alone below.
    said();
    type(QStringLiteral(".mp3s?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("total mp³'s [0]"))});
}

} // namespace
