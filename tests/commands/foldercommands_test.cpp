#include "commandfixture.h"

namespace {

class FolderTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        addSongs({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        ASSERT_TRUE(other.isValid());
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

class BadFolderTest : public FolderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadFolderTest, AnswersOnlyTheErrorAndChangesNothing) {
    settings.preset(QStringLiteral("mp3dir"), QStringLiteral("dir"), QStringLiteral("old"));
    const QString kind = QString::fromUtf8(GetParam());
    QString text;
    if (kind == QLatin1String("missing"))
        text = songs.path() + QStringLiteral("/nope");
    else if (kind == QLatin1String("file"))
        text = QDir(songs.path()).filePath(QStringLiteral("a.mp3"));
    else if (kind == QLatin1String("long"))
        text = QString(5000, QLatin1Char('d'));
    const QString folderBefore = File1.folder();
    type(QStringLiteral(".dir ") + text);
    type(QStringLiteral(".mp3s?"));
    type(QStringLiteral(".dir?"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("error: Path not found")),
                                   reply(QStringLiteral("total mp³'s [2]")),
                                   reply(QStringLiteral("dir: old"))}));
    EXPECT_EQ(File1.folder(), folderBefore);
    EXPECT_TRUE(settings.writes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Folders, BadFolderTest,
                         ::testing::Values("missing", "file", "empty", "long"));

TEST_F(FolderTest, DirAloneIsRefused) {
    type(QStringLiteral(".dir"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("error: Path not found"))});
}

TEST_F(FolderTest, ExtraBlanksBelongToTheFolderText) {
    QDir(other.path()).mkdir(QStringLiteral(" spaced"));
    const QString saved = QDir::currentPath();
    QDir::setCurrent(other.path());
    type(QStringLiteral(".dir  spaced"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("dir is  spaced"))});
    EXPECT_EQ(settings.read(QStringLiteral("mp3dir"), QStringLiteral("dir")),
              QStringLiteral(" spaced"));
    QDir::setCurrent(saved);
}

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
    said();
    type(QStringLiteral(".mp3s?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("total mp³'s [0]"))});
}

} // namespace
