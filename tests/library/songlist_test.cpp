#include "library/songlist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using library::SongList;

namespace {

QStringList names(const SongList& list) {
    QStringList all;
    for (int i = 0; i < list.count(); ++i)
        all.append(list.fileName(i));
    return all;
}

class SongListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        music_ = root_.filePath("music");
        ASSERT_TRUE(QDir().mkpath(music_));
    }

    void TearDown() override { QDir::setCurrent(savedCurrent_); }

    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }

    void song(const QString& name) { touch(music_ + '/' + name); }

    QTemporaryDir root_;
    QString music_;
    const QString savedCurrent_ = QDir::currentPath();
};

TEST_F(SongListTest, ListsMp3FilesSortedIgnoringCase) {
    for (const char* name :
         {"b.mp3", "a.mp3", "A.mp3", "C.MP3", "_x.Mp3", "Zed.mp3", "two.mp3.MP3", "song.wav",
          "song.mp3.txt", "mp3", "song.mp", "notes.mp3 ", ".hidden.mp3"})
        song(name);
    ASSERT_TRUE(QDir(music_).mkdir("folder.mp3"));
    ASSERT_TRUE(QFile::link(music_ + "/b.mp3", music_ + "/linked.mp3"));
    ASSERT_TRUE(QFile::link(music_ + "/gone.mp3", music_ + "/broken.mp3"));

    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    const QStringList expected{"_x.Mp3", "A.mp3",      "a.mp3",       "b.mp3",
                               "C.MP3",  "linked.mp3", "two.mp3.MP3", "Zed.mp3"};
    EXPECT_EQ(names(list), expected);
    EXPECT_EQ(list.folder(), music_);
    EXPECT_EQ(list.rowCount(), expected.size());
    EXPECT_EQ(list.data(list.index(4)).toString(), "C.MP3");
    EXPECT_EQ(list.fileName(-1), "");
    EXPECT_EQ(list.fileName(list.count()), "");
}

TEST_F(SongListTest, StartsOnTheCurrentFolder) {
    song("here.mp3");
    ASSERT_TRUE(QDir::setCurrent(music_));
    SongList list;
    EXPECT_EQ(QDir(list.folder()), QDir(music_));
    EXPECT_EQ(names(list), QStringList{"here.mp3"});
}

TEST_F(SongListTest, RelativeFolderIsKeptAsTyped) {
    song("r.mp3");
    ASSERT_TRUE(QDir::setCurrent(root_.path()));
    SongList list;
    ASSERT_TRUE(list.setFolder("music"));
    EXPECT_EQ(list.folder(), "music");
    EXPECT_EQ(names(list), QStringList{"r.mp3"});
}

TEST_F(SongListTest, RefusedFolderChangesNothing) {
    song("one.mp3");
    song("two.mp3");
    touch(root_.filePath("plain.txt"));
    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    list.setSelectedIndex(1);

    int resets = 0;
    int selectionSignals = 0;
    QObject::connect(&list, &SongList::modelReset, [&] { ++resets; });
    QObject::connect(&list, &SongList::selectionChanged, [&] { ++selectionSignals; });

    const QString refused[] = {"",
                               root_.filePath("missing"),
                               root_.filePath("plain.txt"),
                               "/" + QString("a/").repeated(2500),
                               QString(10000, u'x'),
                               music_ + "/*",
                               music_ + "/one.mp3"};
    for (const QString& folder : refused) {
        EXPECT_FALSE(list.setFolder(folder)) << folder.left(80).toStdString();
        EXPECT_EQ(list.folder(), music_);
        EXPECT_EQ(names(list), (QStringList{"one.mp3", "two.mp3"}));
        EXPECT_EQ(list.selectedName(), "two.mp3");
    }
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(selectionSignals, 0);
}

TEST_F(SongListTest, UnreadableFolderIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    const QString locked = root_.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    QFile::setPermissions(locked, QFileDevice::Permissions());
    SongList list;
    EXPECT_FALSE(list.setFolder(locked));
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SongListTest, ReadsTheFolderOnlyWhenRefreshed) {
    song("old.mp3");
    song("gone.mp3");
    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    list.setSelectedIndex(0);

    song("new.mp3");
    ASSERT_TRUE(QFile::remove(music_ + "/gone.mp3"));
    EXPECT_EQ(names(list), (QStringList{"gone.mp3", "old.mp3"}));

    int resets = 0;
    QList<int> selections;
    QObject::connect(&list, &SongList::modelReset, [&] { ++resets; });
    QObject::connect(&list, &SongList::selectionChanged, [&](int i) { selections.append(i); });
    list.refresh();
    EXPECT_EQ(names(list), (QStringList{"new.mp3", "old.mp3"}));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(selections, QList<int>{-1});

    ASSERT_TRUE(QDir(music_).removeRecursively());
    list.refresh();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.folder(), music_);
}

TEST_F(SongListTest, SelectionFollowsPositions) {
    song("a.mp3");
    song("b.mp3");
    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(list.selectedName(), "");

    QList<int> selections;
    QObject::connect(&list, &SongList::selectionChanged, [&](int i) { selections.append(i); });
    list.setSelectedIndex(1);
    EXPECT_EQ(list.selectedName(), "b.mp3");
    list.setSelectedIndex(1);
    list.setSelectedIndex(2);
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(list.selectedName(), "");
    list.setSelectedIndex(0);
    list.setSelectedIndex(-5);
    EXPECT_EQ(selections, (QList<int>{1, -1, 0, -1}));
}

TEST_F(SongListTest, NewFolderReplacesListAndSelection) {
    song("a.mp3");
    const QString other = root_.filePath("other");
    ASSERT_TRUE(QDir().mkdir(other));
    touch(other + "/x.mp3");
    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    list.setSelectedIndex(0);
    ASSERT_TRUE(list.setFolder(other + "/"));
    EXPECT_EQ(list.folder(), other + "/");
    EXPECT_EQ(names(list), QStringList{"x.mp3"});
    EXPECT_EQ(list.selectedIndex(), -1);
    ASSERT_TRUE(list.setFolder(root_.path()));
    EXPECT_EQ(list.count(), 0);
}

} // namespace
