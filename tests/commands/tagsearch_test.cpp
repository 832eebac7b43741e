// Songs found by their tags when their names match nothing.
#include "commandfixture.h"
#include "library/tagindex.h"
#include "support/texttags.h"

namespace {

class TagSearchTest : public CommandTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(cache.isValid());
        // Set before the base SetUp and cleared after the base TearDown, so the pointer holds for
        // as long as the base fixture is up and is gone before the index itself is destroyed.
        tagIndex = &index;
        CommandTest::SetUp();
        // Names that say nothing; the songs' text stands for their tags.
        song("Album/01 Track.mp3", {"Winter Café", "Marlene Quist", "Nordlicht", 1});
        song("Album/02 Track.mp3", {"Große Straße", "Marlene Quist", "Nordlicht", 2});
        song("Album (2)/01 Track.mp3", {"Sommer", "Ödön Berg", "Stadtmusik", 1});
        refreshAndIndex();
    }

    void TearDown() override {
        CommandTest::TearDown();
        tagIndex = nullptr;
    }

    // Writes the tags as the file's text, which ReadTextTags gives back to the index. An existing
    // file is overwritten, and this is how a test changes the tags of a song.
    void song(const QString& name, const library::IndexedTags& tags) {
        const QString file = songs.filePath(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(TextTagsFile(tags));
    }

    // As ".refdir" does, then until the index has caught up.
    void refreshAndIndex() {
        File1.refresh();
        // The index catches up on its own after a refresh. A search made before this wait ends
        // could miss the new tags.
        ASSERT_TRUE(index.waitUntilIndexed(std::chrono::seconds(20)));
        said();
    }

    // Declared before the index, which is built from its path. Members go in reverse order, so the
    // index is destroyed before its folder is removed.
    QTemporaryDir cache;
    library::TagIndex index{cache.path(), ReadTextTags};
};

TEST_F(TagSearchTest, PlayQueueAndRanFindSongsByTheirTags) {
    const QString offerArtist[] = {reply("[multiple strings found]"), "«¬» [0) Album/01 Track.mp3]",
                                   "«¬» [1) Album/02 Track.mp3]",
                                   reply("[type ''.play'' and 0 - 1 or ''.cancel'']")};
    // Searches ignore case and accents: "cafe" finds Café, "odon" finds Ödön and "STRASSE" finds
    // Straße. The order matters for ".cancel", as without it the next ".play" would be taken as a
    // choice from the open offer.
    const struct {
        const char* line;
        QStringList replies;
        const char* plays; // "" when nothing is opened
    } cases[] = {
        {".play Marlene Quist", QStringList(std::begin(offerArtist), std::end(offerArtist)), ""},
        {".cancel", {reply("[multiple strings cancelled]")}, ""},
        {".play cafe", {reply("[Album/01 Track]")}, "Album/01 Track.mp3"},
        {".play Café", {reply("[Album/01 Track]")}, "Album/01 Track.mp3"},
        {".play STRASSE", {reply("[Album/02 Track]")}, "Album/02 Track.mp3"},
        {".play stadtmusik", {reply("[Album (2)/01 Track]")}, "Album (2)/01 Track.mp3"},
        {".play odon berg", {reply("[Album (2)/01 Track]")}, "Album (2)/01 Track.mp3"},
        {".play Herbst", {reply("[no strings found]")}, ""},
        {".ran  nordlicht ", {"random - album/02 track"}, "Album/02 Track.mp3"},
        {".ran Herbst", {"not found herbst"}, ""},
        {".q sommer", {reply("queued [Album (2)/01 Track] (1 in queue)")}, ""},
    };
    // Two songs match "nordlicht", and a draw of 0.9 takes the second.
    random.values = {0.9f};
    for (const auto& c : cases) {
        // Cleared so that a path found afterwards was opened by this row and not by an earlier
        // one.
        player.file.clear();
        type(QString::fromUtf8(c.line));
        EXPECT_EQ(said(), c.replies) << c.line;
        EXPECT_EQ(player.file, *c.plays ? path(QString::fromUtf8(c.plays)) : QString()) << c.line;
    }
}

// "quist" is also the artist of two other songs. One name holds it, so the tags are not asked and
// a single song plays in place of an offer of three.
TEST_F(TagSearchTest, NamesThatMatchWinOverTags) {
    song("Quist live.mp3", {"Encore", "Someone Else", "", 0});
    refreshAndIndex();
    type(".play quist");
    EXPECT_EQ(said(), QStringList{reply("[Quist live]")});
    EXPECT_EQ(player.file, path("Quist live.mp3"));
    type(".play track");
    EXPECT_EQ(said().first(), reply("[multiple strings found]"));
}

TEST_F(TagSearchTest, NowPlayingTellsTheIndexedTitleWhenThePlayerReadNone) {
    type(".play cafe");
    said();
    type(".np");
    EXPECT_EQ(said(), QStringList{reply("now playing [Winter Café] 00:00 / 00:00")});
    // A title the player has read itself goes before the one from the index.
    player.songTags = {"Own Title", "", ""};
    type(".np");
    EXPECT_EQ(said(), QStringList{reply("now playing [Own Title] 00:00 / 00:00")});
}

TEST_F(TagSearchTest, RefdirReadsChangedSongsAgainAndForgetsGoneOnes) {
    // Same path, new tags: the old title must stop matching and the new one must be found, without
    // its accent too.
    song("Album/01 Track.mp3", {"Frühling im Park", "Marlene Quist", "Nordlicht", 1});
    ASSERT_TRUE(QFile::remove(songs.filePath("Album (2)/01 Track.mp3")));
    type(".refdir");
    ASSERT_TRUE(index.waitUntilIndexed(std::chrono::seconds(20)));
    said();
    type(".play cafe");
    EXPECT_EQ(said(), QStringList{reply("[no strings found]")});
    type(".play fruhling");
    EXPECT_EQ(said(), QStringList{reply("[Album/01 Track]")});
    type(".play sommer");
    EXPECT_EQ(said(), QStringList{reply("[no strings found]")});
}

} // namespace
