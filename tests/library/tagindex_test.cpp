/*
 * Runs a real index over small song trees and compares what it finds, what it reads again and what
 * its store file keeps. The fixture writes files whose text is their tags, a song list lists them,
 * and the index takes that listing; searches come after the wait for indexing, except where a test
 * asks at once on purpose. The fixture's reader notes the paths it is asked for, so a test can
 * tell a song read from one taken from the store. Reads and troubles may be noted on another
 * thread, so both lists sit behind one mutex.
 */
#include "library/searchfold.h"
#include "library/songlist.h"
#include "library/tagindex.h"
#include "library/tagstore.h"
#include "support/asnobody.h"
#include "support/qtprinters.h"
#include "support/texttags.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>

using library::IndexedTags;
using library::SearchFold;
using library::TagIndex;

namespace {

TEST(SearchFold, IgnoresCaseAndAccents) {
    // Folding can change a text's length: "Straße" has six characters and "strasse" seven, so a
    // position in the folded text need not fit the original.
    const struct {
        const char16_t* text;
        const char16_t* folded;
    } cases[] = {
        {u"MARLENE Quist", u"marlene quist"},
        {u"Café", u"cafe"},
        {u"CAFÉ", u"cafe"},
        {u"Straße", u"strasse"},
        {u"STRASSE", u"strasse"},
        {u"Ångström Ñandú", u"angstrom nandu"},
        {u"ﬁne", u"fine"},        // a ligature
        {u"ΣΊΣΥΦΟΣ", u"σισυφοσ"}, // Greek: accent dropped, final sigma folded
        {u"Øresund", u"øresund"}, // no decomposition: only the case
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchFold(QString::fromUtf16(c.text)), QString::fromUtf16(c.folded))
            << QString::fromUtf16(c.text).toStdString();
}

// Gives each test a temporary tree of its own, with the songs and the cache side by side, so that
// one test's store cannot feed another's index.
class TagIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        music_ = root_.filePath("music");
        // The cache folder is named here but not made, so an index has to make it on first use.
        // Tests that need it beforehand make it themselves.
        cache_ = root_.filePath("cache/quorvel");
        ASSERT_TRUE(QDir().mkpath(music_));
    }

    // A song file whose text is its tags.
    void song(const QString& name, const IndexedTags& tags) {
        const QString path = music_ + '/' + name;
        // A name may hold a folder, as "Album/01 Track.mp3" does, so the parent is made first. A
        // failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        // Opening with WriteOnly truncates, so calling song() again with the same name replaces
        // the old tags.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(TextTagsFile(tags));
    }

    // A tree whose names say nothing: the tags alone tell the songs apart.
    void namelessTree() {
        song("Album/01 Track.mp3", {"Winter Café", "Marlene Quist", "Nordlicht", 1});
        song("Album/02 Track.mp3", {"Große Straße", "Marlene Quist", "Nordlicht", 2});
        song("Album (2)/01 Track.mp3", {"Sommer", "Ödön Berg", "Stadtmusik", 1});
        song("Untitled.mp3", {"", "", "", 0});
    }

    // The reader and the trouble handler both hold `this`, so the index must be gone before the
    // fixture is. Tests keep it in a local variable for that reason.
    std::unique_ptr<TagIndex> makeIndex(const QString& cache) {
        auto index = std::make_unique<TagIndex>(cache, [this](const QString& path) {
            std::lock_guard lock(mutex_);
            // Noted before the read and relative to the music folder, so the entries compare
            // directly with the names in the listing.
            read_.append(QDir(music_).relativeFilePath(path));
            return ReadTextTags(path);
        });
        // Connected without a receiver object, the handler runs directly on the thread that emits
        // the signal. It needs no event loop, but it does need the lock.
        QObject::connect(index.get(), &TagIndex::trouble, [this](const QString& message) {
            std::lock_guard lock(mutex_);
            troubles_.append(message);
        });
        return index;
    }

    // Lists the folder, hands the listing to the index and waits until it is indexed.
    void listAndIndex(TagIndex& index) {
        // Setting the same folder again has to list it afresh: tests change files between two
        // calls and count on the second one seeing them.
        ASSERT_TRUE(list_.setFolder(music_));
        index.update(list_.folder(), list_.songNames());
        ASSERT_TRUE(index.waitUntilIndexed(std::chrono::seconds(20)));
    }

    // Hands over the reads noted since the last call and starts a new list. They are sorted
    // because the order of reading is not part of what the tests promise.
    QStringList takeRead() {
        std::lock_guard lock(mutex_);
        QStringList read = read_;
        read_.clear();
        read.sort();
        return read;
    }

    QStringList takeTroubles() {
        std::lock_guard lock(mutex_);
        return std::exchange(troubles_, {});
    }

    // The names the store file keeps.
    QStringList stored(const QString& file) {
        // Opens the file through a store of its own, in some tests while an index still uses it,
        // so the names come from the file and not from the index's memory.
        library::TagStore store;
        QString why;
        EXPECT_TRUE(store.open(file, &why)) << why.toStdString();
        QStringList names;
        store.forEach(
            [&](const library::StoredSongView& song) {
                // fromUtf8 copies the bytes, so the list does not depend on the view once the
                // callback returns.
                names.append(QString::fromUtf8(song.name));
                return true;
            },
            &why);
        return names;
    }

    QTemporaryDir root_;
    QString music_;
    QString cache_;
    library::SongList list_{library::SongList::Unlisted{}};
    // Guards read_ and troubles_, which the index's callbacks fill. list_ is used by the test's
    // thread alone.
    std::mutex mutex_;
    QStringList read_;
    QStringList troubles_;
};

TEST_F(TagIndexTest, FindsSongsByTitleArtistAndAlbumIgnoringCaseAndAccents) {
    namelessTree();
    auto index = makeIndex(cache_);
    listAndIndex(*index);
    const QString folder = list_.folder();
    const struct {
        const char* text;
        QStringList names;
    } cases[] = {
        {"Marlene Quist", {"Album/01 Track.mp3", "Album/02 Track.mp3"}}, // artist
        {"marlene quist", {"Album/01 Track.mp3", "Album/02 Track.mp3"}},
        {"nordlicht", {"Album/01 Track.mp3", "Album/02 Track.mp3"}}, // album
        {"cafe", {"Album/01 Track.mp3"}},                            // title, without accent
        {"CAFÉ", {"Album/01 Track.mp3"}},
        {"strasse", {"Album/02 Track.mp3"}},
        {"Straße", {"Album/02 Track.mp3"}},
        {"odon", {"Album (2)/01 Track.mp3"}},
        {"  sommer ", {"Album (2)/01 Track.mp3"}}, // blanks around the text
        // In the song list's order, folder by folder.
        {"r", {"Album/01 Track.mp3", "Album/02 Track.mp3", "Album (2)/01 Track.mp3"}},
        {"quist nordlicht", {}}, // a text lies within one field, never across two
        {"track", {}},           // names are not tags
        {"", {}},
        {" ", {}},
    };
    // Order counts in this comparison. For "r", sorting whole names by their bytes would put
    // "Album (2)/01 Track.mp3" first, since a blank sorts before a slash; the listing has "Album"
    // first.
    for (const auto& c : cases)
        EXPECT_EQ(index->namesMatching(folder, QString::fromUtf8(c.text)), c.names) << c.text;
    // The songs do lie under this path, but the index answers for the folder that was listed, not
    // for a part of it.
    EXPECT_EQ(index->namesMatching(folder + "/Album", "quist"), QStringList()) << "another folder";
    // Folding serves the search alone: the tags come back as they were written, accents and
    // capitals included.
    EXPECT_EQ(index->tagsOf(folder, "Album/02 Track.mp3"),
              (IndexedTags{"Große Straße", "Marlene Quist", "Nordlicht", 2}));
    // A song without tags is known and gives empty tags, while a name not in the listing gives
    // nullopt. Callers can tell the two apart.
    EXPECT_EQ(index->tagsOf(folder, "Untitled.mp3"), IndexedTags());
    EXPECT_EQ(index->tagsOf(folder, "Missing.mp3"), std::nullopt);
    EXPECT_EQ(takeTroubles(), QStringList());
}

TEST_F(TagIndexTest, ALaterListingReadsOnlyNewAndChangedSongsAndForgetsGoneOnes) {
    namelessTree();
    {
        // The first index ends with this block, so the next one can learn the tags from the file
        // alone.
        auto first = makeIndex(cache_);
        listAndIndex(*first);
        EXPECT_EQ(takeRead().size(), 4);
    }
    // As after a restart: a new index on the kept file.
    auto index = makeIndex(cache_);
    listAndIndex(*index);
    EXPECT_EQ(takeRead(), QStringList());
    EXPECT_EQ(index->namesMatching(list_.folder(), "winter").size(), 1) << "kept tags are found";

    // Changed (another size), new and deleted, then read again as .refdir does.
    song("Album/01 Track.mp3", {"Frühling", "Marlene Quist", "Nordlicht (Remaster)", 1});
    song("Album/03 Track.mp3", {"Herbst", "Marlene Quist", "Nordlicht", 3});
    ASSERT_TRUE(QFile::remove(music_ + "/Album (2)/01 Track.mp3"));
    listAndIndex(*index);
    // The untouched "Album/02 Track.mp3" and "Untitled.mp3" are missing here: their size and time
    // still match what was kept.
    EXPECT_EQ(takeRead(), (QStringList{"Album/01 Track.mp3", "Album/03 Track.mp3"}));
    const QString folder = list_.folder();
    EXPECT_EQ(index->namesMatching(folder, "winter"), QStringList());
    EXPECT_EQ(index->namesMatching(folder, "fruhling"), QStringList{"Album/01 Track.mp3"});
    EXPECT_EQ(index->namesMatching(folder, "quist"),
              (QStringList{"Album/01 Track.mp3", "Album/02 Track.mp3", "Album/03 Track.mp3"}));
    EXPECT_EQ(index->namesMatching(folder, "berg"), QStringList());
    // The index is still alive here, so its wait has to cover writing the file as well as filling
    // its memory.
    EXPECT_EQ(stored(index->storeFileFor(folder)),
              (QStringList{"Album/01 Track.mp3", "Album/02 Track.mp3", "Album/03 Track.mp3",
                           "Untitled.mp3"}));
}

TEST_F(TagIndexTest, SameSizeWithAnotherTimeIsReadAgain) {
    song("a.mp3", {"Alpha", "X", "Y", 1});
    auto index = makeIndex(cache_);
    listAndIndex(*index);
    takeRead();
    song("a.mp3", {"Omega", "X", "Y", 1}); // as many bytes
    // Two writes in quick succession may get the same time stamp. Setting it a minute ahead makes
    // the difference certain, and with equal sizes it is the one sign of change.
    const QDateTime later = QDateTime::currentDateTime().addSecs(60);
    QFile file(music_ + "/a.mp3");
    // ReadWrite, because WriteOnly would empty the file and so change its size too.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(later, QFileDevice::FileModificationTime));
    file.close();
    listAndIndex(*index);
    EXPECT_EQ(takeRead(), QStringList{"a.mp3"});
    EXPECT_EQ(index->namesMatching(list_.folder(), "omega"), QStringList{"a.mp3"});
}

// Enough songs for their files to be looked at on several threads, named so that the store's
// order (bytes: every "S" before every "s") is not the listing's: changes at either end and
// all through are read again, a new one too, and nothing else.
TEST_F(TagIndexTest, ChangesAnywhereInALargeListingAreReadAgain) {
    constexpr int kSongs = 4321;
    // Odd numbers get "S" and even ones "s", padded to four digits: 7 gives "S0007.mp3" and 1080
    // gives "s1080.mp3".
    const auto nameOf = [](int i) {
        return QStringLiteral("%1%2.mp3").arg(QChar(i % 2 ? 'S' : 's')).arg(i, 4, 10, QChar('0'));
    };
    for (int i = 0; i < kSongs; ++i)
        song(nameOf(i), {QStringLiteral("Title %1").arg(i), "Artist", "", 0});
    {
        auto first = makeIndex(cache_);
        listAndIndex(*first);
        ASSERT_EQ(takeRead().size(), kSongs);
    }
    auto index = makeIndex(cache_);
    listAndIndex(*index);
    EXPECT_EQ(takeRead(), QStringList());
    EXPECT_EQ(index->namesMatching(list_.folder(), "artist").size(), kSongs);

    QStringList changed;
    // Picks both ends and the neighbourhood of each quarter, as 4321 / 4 is 1080. Neighbouring
    // numbers differ in their first letter, so each pair touches both halves of the store's order.
    for (int i : {0, 1, 2, 1080, 1081, 2160, 2161, 3240, 3241, kSongs - 2, kSongs - 1}) {
        song(nameOf(i), {QStringLiteral("Changed %1").arg(i), "Artist", "", 0});
        changed.append(nameOf(i));
    }
    song("n.mp3", {"Changed new", "Artist", "", 0}); // first in both orders
    // `changed` stays in the listing's order, because the search below must return exactly that.
    // The reads are compared with a sorted copy, as takeRead() sorts.
    changed.prepend("n.mp3");
    for (int i : {7, 2500})
        ASSERT_TRUE(QFile::remove(music_ + '/' + nameOf(i)));
    listAndIndex(*index);
    QStringList sorted = changed;
    sorted.sort();
    EXPECT_EQ(takeRead(), sorted);
    EXPECT_EQ(index->namesMatching(list_.folder(), "changed"), changed);
    // 4321 songs, one added and two removed, leave 4320.
    EXPECT_EQ(index->namesMatching(list_.folder(), "artist").size(), kSongs - 1);
    EXPECT_EQ(index->namesMatching(list_.folder(), "title 2500"), QStringList());
    const QStringList kept = stored(index->storeFileFor(list_.folder()));
    EXPECT_EQ(kept.size(), kSongs - 1);
    EXPECT_FALSE(kept.contains(nameOf(7)));
}

// Whatever befell the file, the songs are found, the trouble is said once and the file is
// usable again afterwards (where it can be).
TEST_F(TagIndexTest, AnUnusableFileLeavesTheIndexWorking) {
    namelessTree();
    // This index, with no reader, serves just to learn the file's path, which can be asked for
    // before any listing.
    const QString file = TagIndex(cache_, {}).storeFileFor(music_);
    const auto writeFile = [&](const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(cache_));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // Makes a well-formed database with a songs table of other columns, so it is the version
    // number, not damage, that has to turn it down.
    const auto futureVersion = [&] {
        ASSERT_TRUE(QDir().mkpath(cache_));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TABLE songs (name TEXT PRIMARY KEY, everything BLOB);"
                               " PRAGMA user_version = 99",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    };
    // The "cut short" file is the 16 bytes that open an SQLite database, closing zero included,
    // and 90 more: 106 bytes, less than the smallest page SQLite allows.
    const struct {
        const char* what;
        std::function<void()> befall;
        const char* said;
    } cases[] = {
        {"not a database", [&] { writeFile(QByteArray(4096, 'x')); },
         "made anew: it could not be read"},
        {"cut short",
         [&] { writeFile(QByteArray("SQLite format 3\0", 16) + QByteArray(90, '\xff')); },
         "made anew: it could not be read"},
        {"another version", futureVersion, "made anew: another version of the program made it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(cache_).removeRecursively();
        c.befall();
        {
            auto index = makeIndex(cache_);
            listAndIndex(*index);
            EXPECT_EQ(index->namesMatching(list_.folder(), "quist").size(), 2);
            // The second listing must find the remade file usable; otherwise a second trouble
            // would break the count below.
            listAndIndex(*index);
        }
        const QStringList troubles = takeTroubles();
        ASSERT_EQ(troubles.size(), 1) << troubles.join(" | ").toStdString();
        EXPECT_TRUE(troubles.first().startsWith("tag index " + file))
            << troubles.first().toStdString();
        EXPECT_TRUE(troubles.first().endsWith(c.said)) << troubles.first().toStdString();
        EXPECT_EQ(stored(file).size(), 4);
        takeRead();
    }
}

TEST_F(TagIndexTest, WithoutAWritableCacheFolderTheTagsAreKeptInMemory) {
    namelessTree();
    // Nobody may read the test's root, so that the songs stay readable as nobody.
    ASSERT_TRUE(QFile::setPermissions(
        root_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(QDir().mkpath(cache_));
    ASSERT_TRUE(QFile::setPermissions(cache_, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    // A plain file stands where a parent folder is needed, so the cache folder cannot even be
    // made.
    const QString blocked = root_.filePath("blocked");
    QFile(blocked).open(QIODevice::WriteOnly);
    const struct {
        const char* what;
        QString cache;
    } cases[] = {{"read-only folder", cache_}, {"a file in the way", blocked + "/quorvel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Permission bits do not hold root back, so the listings run as nobody. Declared
            // before the index, this outlives it, and the index also closes under the same user.
            const AsNobody nobody;
            auto index = makeIndex(c.cache);
            listAndIndex(*index);
            EXPECT_EQ(index->namesMatching(list_.folder(), "marlene").size(), 2);
            listAndIndex(*index); // said once, not at every listing
        }
        const QStringList troubles = takeTroubles();
        ASSERT_EQ(troubles.size(), 1) << troubles.join(" | ").toStdString();
        EXPECT_TRUE(troubles.first().contains(" not kept: ")) << troubles.first().toStdString();
        // Four songs at each of two listings make eight.
        EXPECT_EQ(takeRead().size(), 8) << "read at each listing, nothing being kept";
    }
}

TEST_F(TagIndexTest, AnotherFoldersListingIsNotMixedWithThis) {
    namelessTree();
    const QString other = root_.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other));
    QFile f(other + "/x.mp3");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "Quist" is in this title and in the other folder's artists, so a mixed answer would show at
    // once.
    f.write(TextTagsFile({"Quist Cover", "Somebody", "", 0}));
    f.close();
    auto index = makeIndex(cache_);
    listAndIndex(*index);
    // Both listings given at once: the first is dropped unfinished or replaced.
    library::SongList second{library::SongList::Unlisted{}};
    ASSERT_TRUE(second.setFolder(other));
    index->update(list_.folder(), list_.songNames());
    index->update(second.folder(), second.songNames());
    // This folder was fully indexed a moment ago, yet once another folder's listing is given it
    // has no matches, even before the new one is done.
    EXPECT_EQ(index->namesMatching(list_.folder(), "quist"), QStringList()) << "at once";
    ASSERT_TRUE(index->waitUntilIndexed(std::chrono::seconds(20)));
    EXPECT_EQ(index->namesMatching(second.folder(), "quist"), QStringList{"x.mp3"});
    EXPECT_EQ(index->namesMatching(list_.folder(), "quist"), QStringList());
}

} // namespace

TEST_F(TagIndexTest, ASongWhoseReadHangsCostsOnlyThatSong) {
    namelessTree();
    song("Stuck.mp3", {"Never", "Read", "Here", 1});
    // A read that hangs until the test lets it go, as on a hung network share.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    TagIndex index(cache_, [gate](const QString& path) {
        if (path.endsWith(QStringLiteral("Stuck.mp3"))) {
            std::unique_lock lock(gate->mutex);
            // The condition is checked under the lock before and after each sleep, so a gate
            // opened earlier lets the read straight through and a stray wakeup does not.
            gate->opened.wait(lock, [&] { return gate->open; });
        }
        return ReadTextTags(path);
    });
    // Far below the 20 seconds that listAndIndex() waits, so giving up on the one song still
    // leaves time for the others.
    index.setReadLimit(std::chrono::milliseconds(200));
    listAndIndex(index);
    const QString folder = list_.folder();
    EXPECT_EQ(index.namesMatching(folder, "quist").size(), 2);
    EXPECT_EQ(index.namesMatching(folder, "berg"), QStringList{"Album (2)/01 Track.mp3"});
    EXPECT_EQ(index.namesMatching(folder, "never"), QStringList());
    // Had the song been kept with empty tags, its unchanged size and time would make the next
    // listing skip it, and its real tags would not be found.
    EXPECT_FALSE(stored(index.storeFileFor(folder)).contains("Stuck.mp3"));
    // Once the share answers again, the next listing reads it.
    {
        // Set under the lock, so a reader between its check and its sleep cannot miss the wakeup
        // that follows.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    listAndIndex(index);
    EXPECT_EQ(index.namesMatching(folder, "never"), QStringList{"Stuck.mp3"});
}
