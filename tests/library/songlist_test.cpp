/*
 * Runs a song list over real files in a temporary folder and checks which names it takes, in what
 * order, and when it signals a change. Names are relative to the folder set, and a listing stays
 * as read until a refresh or a new folder. The larger fixture adds nested folders, looping links
 * and a locked folder, to check the walk, the search and listing with a wait callback. The last
 * tests map names to paths and back, and demand an empty result for a path that leaves the folder.
 */
#include "library/songlist.h"
#include "library/songpath.h"
#include "support/asnobody.h"
#include "support/qtprinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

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

    // The current folder belongs to the whole process. It is put back before the temporary root is
    // deleted, or a later test would start in a folder that no longer exists.
    void TearDown() override { QDir::setCurrent(savedCurrent_); }

    // The files are left empty, so a listing cannot depend on their contents.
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
    // Needs a file system that tells a.mp3 from A.mp3. One name has a space after .mp3 and another
    // is mp3 without a dot, so neither has a song's ending.
    for (const char* name :
         {"b.mp3", "a.mp3", "A.mp3", "C.MP3", "_x.Mp3", "Zed.mp3", "two.mp3.MP3", "song.wav",
          "song.mp3.txt", "mp3", "song.mp", "notes.mp3 ", ".hidden.mp3"})
        song(name);
    ASSERT_TRUE(QDir(music_).mkdir("folder.mp3"));
    ASSERT_TRUE(QFile::link(music_ + "/b.mp3", music_ + "/linked.mp3"));
    ASSERT_TRUE(QFile::link(music_ + "/gone.mp3", music_ + "/broken.mp3"));

    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    // Names that differ only in case still need a fixed order: A.mp3 comes before a.mp3.
    const QStringList expected{"_x.Mp3",   "A.mp3",       "a.mp3",  "b.mp3",   "C.MP3",
                               "linked.mp3", "song.wav", "two.mp3.MP3", "Zed.mp3"};
    EXPECT_EQ(names(list), expected);
    EXPECT_EQ(list.folder(), music_);
    EXPECT_EQ(list.rowCount(), expected.size());
    EXPECT_EQ(list.data(list.index(4)).toString(), "C.MP3");
    EXPECT_EQ(list.fileName(-1), "");
    EXPECT_EQ(list.fileName(list.count()), "");
}

TEST_F(SongListTest, ListsEverySongFormatInOneOrder) {
    for (const char* name : {"b.FLAC", "a.mp3", "c.ogg", "C.Oga", "d.opus", "D.mp3", "e.m4a",
                             "f.wav", "g.flac.txt", "h.ogx", "i.opu", "j.aac", ".k.flac", "M.WV",
                             "n.aiff", "o.m4v", "p.wma"})
        song(name);
    ASSERT_TRUE(QDir(music_).mkdir("l.flac"));
    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    // The names are ordered without grouping them by format. Endings that only resemble a song's,
    // such as .ogx, .opu and .m4v, are left out.
    EXPECT_EQ(names(list), (QStringList{"a.mp3", "b.FLAC", "C.Oga", "c.ogg", "D.mp3", "d.opus",
                                        "e.m4a", "f.wav", "j.aac", "M.WV", "n.aiff", "p.wma"}));
}

// Folders and songs in the order people read: an accent does not send a name past "Z".
TEST_F(SongListTest, ListsInTheOrderPeopleRead) {
    for (const char* folder : {"Various", "Édith Piaf", "Eddie"})
        ASSERT_TRUE(QDir(music_).mkdir(QString::fromUtf8(folder)));
    for (const char* name : {"zebra.mp3", "Ángel.mp3", "apple.mp3", "Édith Piaf/01 Non.mp3",
                             "Eddie/01 Hey.mp3", "Various/01 Mix.mp3", "Zoë.mp3"})
        song(QString::fromUtf8(name));
    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    // By code point É comes after Z, which would put Édith Piaf last among the folders. Here it
    // compares as e, so Eddie precedes Édith because d comes before i.
    EXPECT_EQ(names(list), (QStringList{"Ángel.mp3", "apple.mp3", "Eddie/01 Hey.mp3",
                                        "Édith Piaf/01 Non.mp3", "Various/01 Mix.mp3", "zebra.mp3",
                                        "Zoë.mp3"}));
}

// A folder of ASCII names and one with a name beyond ASCII among the same names: both in
// the order people read, punctuation and digits before letters, the accent beside its letter.
TEST_F(SongListTest, OrdersAsciiFoldersAndMixedFoldersAlike) {
    const char* const ascii[] = {"9 Nine.mp3", "10 Ten.mp3", "_x.mp3", "-y.mp3",
                                 "a b.mp3",    "ab.mp3",     "A.mp3",  "Edie.mp3"};
    for (const char* folder : {"plain", "mixed"}) {
        ASSERT_TRUE(QDir(music_).mkdir(folder));
        for (const char* name : ascii)
            song(QString(folder) + '/' + name);
    }
    for (const char* name : {"Édith.mp3", "Eddie.mp3", "Edgar.mp3"})
        song("mixed/" + QString::fromUtf8(name));
    SongList list;
    ASSERT_TRUE(list.setFolder(music_));
    // Digits compare as characters, not as numbers, so 10 Ten.mp3 precedes 9 Nine.mp3. In a b.mp3,
    // A.mp3 and ab.mp3 the second characters decide: space, then dot, then letter.
    EXPECT_EQ(names(list),
              (QStringList{"mixed/_x.mp3",       "mixed/-y.mp3",       "mixed/10 Ten.mp3",
                           "mixed/9 Nine.mp3",   "mixed/a b.mp3",      "mixed/A.mp3",
                           "mixed/ab.mp3",       "mixed/Eddie.mp3",    "mixed/Edgar.mp3",
                           "mixed/Edie.mp3",     QString::fromUtf8("mixed/Édith.mp3"),
                           "plain/_x.mp3",       "plain/-y.mp3",       "plain/10 Ten.mp3",
                           "plain/9 Nine.mp3",   "plain/a b.mp3",      "plain/A.mp3",
                           "plain/ab.mp3",       "plain/Edie.mp3"}));
}

TEST_F(SongListTest, StartsOnTheCurrentFolder) {
    song("here.mp3");
    // Must come before the list is constructed, since that is when the list takes up the current
    // folder.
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
    // Connected after the first setFolder and the selection, so only the refused calls below could
    // raise the counts.
    QObject::connect(&list, &SongList::modelReset, [&] { ++resets; });
    QObject::connect(&list, &SongList::selectionChanged, [&] { ++selectionSignals; });

    // Besides an empty path, a missing folder and plain files, this tries a path of 5001
    // characters and a name of 10000, both beyond Linux limits, and a * that must be taken
    // literally instead of matching the songs.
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
    const QString locked = root_.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    QFile::setPermissions(locked, QFileDevice::Permissions());
    SongList list;
    // Permission bits do not stop root, so clearing them would not be enough if the tests run as
    // root.
    const AsNobody reader;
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
    // The selected gone.mp3 has vanished. Position 0 now holds new.mp3, so keeping the number
    // would select a different song.
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(selections, QList<int>{-1});

    ASSERT_TRUE(QDir(music_).removeRecursively());
    list.refresh();
    // Unlike setFolder, refresh accepts a folder that no longer exists: the list empties and the
    // folder stays set.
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
    // With two songs, 2 and -5 are both out of range and become -1. The second setSelectedIndex(1)
    // changes nothing and so sends no signal.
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
    // Index 0 would be valid in the new list too, but the selection belongs to the old one and is
    // dropped.
    EXPECT_EQ(list.selectedIndex(), -1);
    // Subfolders count too.
    ASSERT_TRUE(list.setFolder(root_.path()));
    EXPECT_EQ(names(list), (QStringList{"music/a.mp3", "other/x.mp3"}));
}

class SongTreeTest : public SongListTest {
  protected:
    void SetUp() override {
        SongListTest::SetUp();
        for (const char* name :
             {"01 Intro.mp3", "abba.mp3", "Abba/Gold/01 Dancing Queen.mp3",
              "Abba/Gold/02 Knowing Me.MP3", "Abba/Gold/10 Waterloo.Mp3", "Abba/Gold/cover.jpg",
              "Abba/Gold/Disc 2/01 Extra.mp3", "Beta/2 Two.mp3", "Beta/10 Ten.mp3", "A b/x.mp3",
              "A/y.mp3", ".hidden/secret.mp3", "Beta/.hidden.mp3", "Zed/readme.txt",
              "Lists/mix.m3u", "Lists/Road.M3U8", "locked/z.mp3"}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(music_ + '/' + name).path()));
            song(name);
        }
        const QString outside = root_.filePath("outside");
        ASSERT_TRUE(QDir().mkdir(outside));
        touch(outside + "/o.mp3");
        // Loops back to the music folder and to the folder itself; a link out is followed.
        ASSERT_TRUE(QFile::link("..", music_ + "/Beta/up"));
        ASSERT_TRUE(QFile::link(".", music_ + "/Beta/self"));
        ASSERT_TRUE(QFile::link(outside, music_ + "/Linked"));
        // Nobody else may read the test's folders, so that AsNobody can.
        for (const QString& dir : {root_.path(), music_})
            QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
        // Closed only after its song is in place; without the permission bits, creating the song
        // would fail for an ordinary user.
        QFile::setPermissions(music_ + "/locked", QFileDevice::Permissions());
    }
    // The folder is opened again before the temporary root is deleted, since an ordinary user
    // could not remove the song inside it otherwise.
    void TearDown() override {
        QFile::setPermissions(music_ + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        SongListTest::TearDown();
    }

    // Folder names are compared part by part. As whole text, A b/x.mp3 would come before A/y.mp3,
    // because a space sorts below a slash; as parts, A is shorter than A b and comes first. Hidden
    // names, the playlists, the locked folder and the two looping links add nothing.
    const QStringList expected_{"01 Intro.mp3",
                                "A/y.mp3",
                                "A b/x.mp3",
                                "Abba/Gold/01 Dancing Queen.mp3",
                                "Abba/Gold/02 Knowing Me.MP3",
                                "Abba/Gold/10 Waterloo.Mp3",
                                "Abba/Gold/Disc 2/01 Extra.mp3",
                                "abba.mp3",
                                "Beta/10 Ten.mp3",
                                "Beta/2 Two.mp3",
                                "Linked/o.mp3"};
};

TEST_F(SongTreeTest, ListsEverySubfolderOncePartByPart) {
    SongList list;
    testing::internal::CaptureStderr();
    {
        const AsNobody reader;
        ASSERT_TRUE(list.setFolder(music_));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(list), expected_);
    EXPECT_EQ(said, "quorvel: 1 unreadable folder under " + music_.toStdString() +
                        " left out of the song list\n");

    QStringList playlists;
    for (int i = 0; i < list.playlists().size(); ++i)
        playlists << list.playlists().at(i);
    // Playlists go into a list of their own, also ordered ignoring case: by byte value Road.M3U8
    // would come before mix.m3u.
    EXPECT_EQ(playlists, (QStringList{"Lists/mix.m3u", "Lists/Road.M3U8"}));
}

TEST_F(SongTreeTest, SearchesWholeRelativeNamesIgnoringCase) {
    SongList list;
    {
        const AsNobody reader;
        ASSERT_TRUE(list.setFolder(music_));
    }
    // Positions refer to expected_. GOLD/0 finds 3 and 4, whose file names begin with 0, but not 5
    // (Gold/10 Waterloo.Mp3) or 6 (Gold/Disc 2), so the text may cross a folder separator.
    const struct {
        const char* text;
        QList<int> positions;
    } cases[] = {
        {"gold", {3, 4, 5, 6}},  {"GOLD/0", {3, 4}}, {"A B/", {2}},         {"", {}},
        {"/", {1, 2, 3, 4, 5, 6, 8, 9, 10}},          {"nothing", {}}, {".MP3", {}},
    };
    for (const auto& c : cases) {
        QList<int> want = c.positions;
        if (QByteArray(c.text).isEmpty() || QByteArray(c.text) == ".MP3")
            for (int i = 0; i < list.count(); ++i)
                want << i;
        EXPECT_EQ(list.positionsHolding(QString::fromUtf8(c.text)), want) << c.text;
    }
}

TEST_F(SongTreeTest, ListingOnItsOwnThreadLeavesTheListUntilItEnds) {
    SongList list;
    ASSERT_TRUE(list.setFolder(music_ + "/A"));
    QStringList seen;
    int passes = 0;
    // The test needs the wait callback to run at least once, however quick the listing is, so the
    // grace is set to zero.
    list.setListingGrace(std::chrono::milliseconds(0));
    ASSERT_TRUE(list.setFolder(music_, [&] {
        // The first pass must still see the one song of the A folder, because the new listing
        // replaces it only at the end.
        if (passes++ == 0)
            seen = names(list);
        QCoreApplication::processEvents();
    }));
    EXPECT_GE(passes, 1);
    EXPECT_EQ(seen, QStringList{"y.mp3"});
    // AsNobody is not used here, so root can read the locked folder and gets z.mp3 as a twelfth
    // song.
    EXPECT_EQ(names(list).size(), expected_.size() + (::geteuid() == 0 ? 1 : 0));

    // A wait that gives up (the program ending) still lets the listing finish first.
    EXPECT_THROW(list.refresh([] { throw 1; }), int);
}

TEST(SongPathTest, JoinsOnlyNamesThatStayInside) {
    // Both slash and backslash count as separators when looking for a .. part or a leading
    // separator, yet the backslash in a\b.mp3 stays as typed. Dots inside a longer name, as in
    // x..y.mp3 or ..mp3, are allowed. The name a/.. is refused although it would only lead back to
    // /m.
    const struct {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        {"/m", "a.mp3", "/m/a.mp3"},
        {"/m/", "Abba/Gold/a.mp3", "/m/Abba/Gold/a.mp3"},
        {"m", "x..y.mp3", "m/x..y.mp3"},
        {"/m", "..mp3", "/m/..mp3"},
        {"/m", "a\\b.mp3", "/m/a\\b.mp3"},
        {"/m", "", ""},
        {"/m", "../x.mp3", ""},
        {"/m", "a/../../x.mp3", ""},
        {"/m", "a/..", ""},
        {"/m", "..", ""},
        {"/m", "..\\x.mp3", ""},
        {"/m", "a\\..\\..\\x.mp3", ""},
        {"/m", "/etc/passwd", ""},
        {"/m", "\\etc\\passwd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library::SongPath(c.folder, QString::fromUtf8(c.name)), QString::fromUtf8(c.path))
            << c.folder << " " << c.name;
}

TEST_F(SongListTest, NamesPathsRelativeToTheFolder) {
    ASSERT_TRUE(QDir().mkpath(music_ + "/Lists"));
    const QString lists = music_ + "/Lists";
    const QString linkedMusic = root_.filePath("linked");
    ASSERT_TRUE(QFile::link(music_, linkedMusic));
    // Paths are read relative to lists, so x.mp3 becomes Lists/x.mp3. The songs named are not
    // created, so a name does not depend on the file being there. A folder given as a link still
    // matches the real path, but a path through the link gets no name under the real folder. A
    // path into musicx begins with the text of the music folder and still lies outside it; .. is
    // the folder itself and has no name.
    const struct {
        QString folder;
        QString path;
        QString name;
    } cases[] = {
        {music_, "../A/x.mp3", "A/x.mp3"},
        {music_, "x.mp3", "Lists/x.mp3"},
        {music_, "./sub/../x.mp3", "Lists/x.mp3"},
        {music_, music_ + "/B/y.mp3", "B/y.mp3"},
        {music_ + "/", music_ + "/B/y.mp3", "B/y.mp3"},
        {linkedMusic, music_ + "/B/y.mp3", "B/y.mp3"},
        {music_, linkedMusic + "/B/y.mp3", ""},
        {music_, "../../outside.mp3", ""},
        {music_, "/etc/passwd", ""},
        {music_, music_ + "x/y.mp3", ""},
        {music_, "..", ""},
        {music_, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library::SongNameOf(c.folder, lists, c.path), c.name)
            << c.folder.toStdString() << " " << c.path.toStdString();
}

} // namespace
