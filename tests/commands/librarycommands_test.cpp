// Song commands over a music folder with subfolders, and playlists.
#include "commandfixture.h"

namespace {

// Builds a small tree of songs and playlists under the music folder, then checks both what the
// room is told and which files the player was asked to open.
class LibraryTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Ten files but five countable songs: the one under .hidden is left out, and the other
        // four are playlists. Mixed-case endings are there on purpose.
        for (const char* name : {"Abba/Gold/01 Dancing Queen.mp3", "Abba/Gold/10 Waterloo.MP3",
                                 "Abba/Arrival/02 Dum Dum Diddle.mp3", "Zappa/Apostrophe.mp3",
                                 "loose.mp3", ".hidden/secret.mp3", "Lists/road trip.m3u",
                                 "Lists/Chill.M3U8", "Lists/empty.m3u", "party.m3u"})
            make(name);
        // The files were made behind the listing's back, so it has to be read again before a
        // command can find them.
        File1.refresh();
        said();
    }

    // Creates missing parent folders. Opening WriteOnly truncates, so a second call with the same
    // name replaces the contents, which the playlist tests rely on. It has to stay void because
    // ASSERT_TRUE returns without a value.
    void make(const QString& name, const QByteArray& bytes = {}) {
        const QString file = songs.filePath(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Picks the "open " entries out of the player's call log and cuts off those five characters,
    // leaving the path as it was handed to the player.
    QStringList opened() const {
        QStringList paths;
        for (const QString& call : player.calls)
            if (call.startsWith(QStringLiteral("open ")))
                paths << call.mid(5);
        return paths;
    }
};

TEST_F(LibraryTest, SongsOfSubfoldersAreNamedByTheirPath) {
    type(QStringLiteral(".mp3s?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("total mp³'s [5]"))});

    // The search covers the folder part of the path and ignores case, so "gold" finds two songs
    // and asks for a choice instead of playing.
    type(QStringLiteral(".play gold"));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("[multiple strings found]")),
                                   QStringLiteral("«¬» [0) Abba/Gold/01 Dancing Queen.mp3]"),
                                   QStringLiteral("«¬» [1) Abba/Gold/10 Waterloo.MP3]"),
                                   reply(QStringLiteral("[type ''.play'' and 0 - 1 or ''.cancel'']"))}));
    // After a choice list a bare number is an index into that list, so 1 is Waterloo. The list
    // shows the ending, the playing reply drops it.
    type(QStringLiteral(".play 1"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("playing [Abba/Gold/10 Waterloo]"))});
    EXPECT_EQ(player.file, path(QStringLiteral("Abba/Gold/10 Waterloo.MP3")));

    // A slash in the search text matches the folder separator; with one match the song plays at
    // once, without a list.
    type(QStringLiteral(".play ARRIVAL/"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[Abba/Arrival/02 Dum Dum Diddle]"))});
    EXPECT_EQ(player.file, path(QStringLiteral("Abba/Arrival/02 Dum Dum Diddle.mp3")));

    type(QStringLiteral(".play secret"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[no strings found]"))});

    // The extra spaces around the search text must not count. This reply is in lower case and
    // comes without the usual reply() wrapping.
    type(QStringLiteral(".ran  zappa/ "));
    EXPECT_EQ(said(), QStringList{QStringLiteral("random - zappa/apostrophe")});
    EXPECT_EQ(player.file, path(QStringLiteral("Zappa/Apostrophe.mp3")));

    // 0.99 is near the top of the range: of five songs it lands on the last in list order, 0.99 *
    // 5 = 4.95 giving index 4.
    random.values = {0.99f};
    type(QStringLiteral(".rand"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("Playing [Zappa/Apostrophe.mp3]"))});
}

TEST_F(LibraryTest, PlayAllGoesThroughTheTreeInListOrder) {
    player.durationValue = 0;
    // At four seconds a song the sixth starts at 20, so stopping at 22 cuts in just after the list
    // has started over. The pass repeats and would not end by itself.
    time.at(time.now + 4 * 5 + 2, [] { throw StopScript{}; });
    // The pass runs inside type(), so the exception thrown from the scripted time comes out here.
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    const QStringList lines = said();
    ASSERT_GE(lines.size(), 6);
    // Order ignores case: "loose" comes before "Zappa", though a plain byte comparison would put
    // the capital first. The sixth line shows the wrap to the first song.
    EXPECT_EQ(lines.mid(0, 6),
              (QStringList{reply(QStringLiteral("playing [ Abba/Arrival/02 Dum Dum Diddle.mp3 ]")),
                           reply(QStringLiteral("playing [ Abba/Gold/01 Dancing Queen.mp3 ]")),
                           reply(QStringLiteral("playing [ Abba/Gold/10 Waterloo.MP3 ]")),
                           reply(QStringLiteral("playing [ loose.mp3 ]")),
                           reply(QStringLiteral("playing [ Zappa/Apostrophe.mp3 ]")),
                           reply(QStringLiteral("playing [ Abba/Arrival/02 Dum Dum Diddle.mp3 ]"))}));
}

TEST_F(LibraryTest, PlaylistPlaysItsSongsInTurnSkippingWhatCannotPlay) {
    QTemporaryDir elsewhere;
    QFile outside(elsewhere.filePath("outside.mp3"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    // Rewrites a listed playlist, so no refresh is needed. Entries are relative to Lists/,
    // absolute, with backslashes or as a file URL with %20, and line ends are mixed. The one with
    // fifty x's enters a folder, steps back out and then climbs two levels above the music folder.
    make(QStringLiteral("Lists/road trip.m3u"),
         "#EXTM3U\r\n"
         "#EXTINF:215,Zappa - Apostrophe\r\n"
         "../Zappa/Apostrophe.mp3\r\n"
         "\r\n" +
             QFile::encodeName(songs.filePath("loose.mp3")) + "\r\n" +
             "../Abba/Gold/missing.mp3\n"
             "../../" + QFile::encodeName(QFileInfo(songs.path()).fileName()) + "/loose.mp3\n" +
             QFile::encodeName(outside.fileName()) + "\n"
             "../" + QByteArray(50, 'x') + "/../../../etc/passwd\n"
             "..\\Abba\\Gold\\10 Waterloo.MP3\n"
             "file://" + QFile::encodeName(songs.filePath("Abba/Gold/01 Dancing Queen.mp3")).replace(" ", "%20") + "\n");
    // This song exists and is inside the folder, but the player turns it down, which is a
    // different case from an entry that is left out beforehand.
    player.refused << path(QStringLiteral("loose.mp3"));
    type(QStringLiteral(".pl trip"));
    // Each song follows the end of the one before.
    for (int i = 0; i < 3; ++i) {
        // finish() only queues the report of the end; processEvents() delivers it and so starts
        // the next song. One start and three ends make four playing lines, the last of them the
        // first song again.
        player.finish();
        QCoreApplication::processEvents();
    }
    // The count of left out entries follows the first song's line, and the refused loose.mp3 gets
    // no line of its own.
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("playlist [Lists/road trip.m3u]")),
                                   reply(QStringLiteral("playing [ Zappa/Apostrophe.mp3 ]")),
                                   reply(QStringLiteral("[3 entries left out]")),
                                   reply(QStringLiteral("playing [ Abba/Gold/10 Waterloo.MP3 ]")),
                                   reply(QStringLiteral("playing [ Abba/Gold/01 Dancing Queen.mp3 ]")),
                                   reply(QStringLiteral("playing [ Zappa/Apostrophe.mp3 ]"))}));
    // Nothing outside the music folder was even tried.
    for (const QString& file : opened())
        EXPECT_TRUE(file.startsWith(songs.path() + "/") && !file.contains("..")) << file.toStdString();
    // Shows that loose.mp3 reached the player and was refused there, rather than being dropped
    // while the playlist was read.
    EXPECT_TRUE(opened().contains(path(QStringLiteral("loose.mp3"))));
}

TEST_F(LibraryTest, PlaylistChoiceAndListing) {
    // Windows-1252, as an older program writes it.
    make(QStringLiteral("Lists/Chill.M3U8"), "Caf\xe9.mp3\n");
    // The byte E9 followed by a dot is not valid UTF-8, so the entry matches this name only if it
    // is read as Windows-1252, whatever the .M3U8 ending suggests.
    make(QStringLiteral("Lists/Café.mp3"));
    File1.refresh();
    player.durationValue = 0;

    type(QStringLiteral(".pl nothing here"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[no playlists found]"))});

    // The ending is part of what is searched, so "m3u" finds all four playlists, the .M3U8 one
    // included.
    type(QStringLiteral(".pl m3u"));
    EXPECT_EQ(said(),
              (QStringList{reply(QStringLiteral("[multiple playlists found]")),
                           QStringLiteral("«¬» [0) Lists/Chill.M3U8]"),
                           QStringLiteral("«¬» [1) Lists/empty.m3u]"),
                           QStringLiteral("«¬» [2) Lists/road trip.m3u]"),
                           QStringLiteral("«¬» [3) party.m3u]"),
                           reply(QStringLiteral("[type ''.pl'' and 0 - 3 or ''.cancel'']"))}));
    // The list offers 0 to 3. A number out of range is refused but leaves the choice open, as the
    // next line picks from the same list.
    type(QStringLiteral(".pl 4"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[invalid number]"))});
    // This playlist has no bytes at all: it is still announced, then reported as having nothing to
    // play.
    type(QStringLiteral(".pl 1"));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("playlist [Lists/empty.m3u]")),
                                   reply(QStringLiteral("[nothing playable]"))}));

    type(QStringLiteral(".pl CHILL"));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("playlist [Lists/Chill.M3U8]")),
                                   reply(QStringLiteral("playing [ Lists/Café.mp3 ]"))}));

    // Every entry refused: the pass says so and ends.
    make(QStringLiteral("party.m3u"), "loose.mp3\n");
    player.refuseAll = true;
    type(QStringLiteral(".pl party"));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("playlist [party.m3u]")),
                                   reply(QStringLiteral("[nothing playable]"))}));

    // Padding to two digits makes text order the same as number order, 00 to 11. With the four
    // playlists already there this gives 16.
    for (int i = 0; i < 12; ++i)
        make(QStringLiteral("More/%1.m3u").arg(i, 2, 10, QLatin1Char('0')));
    File1.refresh();
    type(QStringLiteral(".pl?"));
    const QStringList lines = said();
    // One heading, ten names and one closing line. Three names from Lists/ come first, so the
    // tenth is More/06, and 16 - 10 leaves 6 untold.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines.first(), reply(QStringLiteral("playlists [16]")));
    EXPECT_EQ(lines.at(1), QStringLiteral("«¬» [Lists/Chill.M3U8]"));
    EXPECT_EQ(lines.at(10), QStringLiteral("«¬» [More/06.m3u]"));
    EXPECT_EQ(lines.last(), QStringLiteral("«¬» [and 6 more]"));
}

TEST_F(LibraryTest, ListingKeepsTheProgramAnswering) {
    // A line said while the folder is being read is answered from the list as it was.
    bool answered = false;
    // Runs in the middle of the refresh. The flag is set before type(), so a pump made by the
    // inner command cannot say the line again.
    time.onPump = [&] {
        if (!answered) {
            answered = true;
            type(QStringLiteral(".mp3s?"));
        }
    };
    // On disk but not yet in the list, so the count tells which list an answer came from: 5 for
    // the old one, 6 for the new.
    make(QStringLiteral("Zappa/Hot Rats.mp3"));
    File1.setListingGrace(std::chrono::milliseconds(0));
    type(QStringLiteral(".refdir"));
    // The hook refers to a local variable and would otherwise also run during the next command.
    time.onPump = nullptr;
    type(QStringLiteral(".mp3s?"));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("total mp³'s [5]")),
                                   reply(QStringLiteral("mp3 list refreshed")),
                                   reply(QStringLiteral("total mp³'s [6]"))}));
}

TEST_F(LibraryTest, FlatFolderIsListedAsBefore) {
    QTemporaryDir flat;
    // Needs a file system that tells A.mp3 from a.mp3. Of the seven files the dot file and the
    // text file are not songs, which leaves five.
    for (const char* name : {"b.mp3", "A.mp3", "a.mp3", "10 x.mp3", "2 y.MP3", ".h.mp3", "n.txt"}) {
        QFile f(QDir(flat.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    type(QStringLiteral(".dir ") + flat.path());
    // An empty search text matches the whole list, which shows its order: digits compare as
    // characters, so "10" precedes "2", and names equal but for case put the capital first.
    type(QStringLiteral(".play "));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("dir is ") + flat.path()),
                                   reply(QStringLiteral("[multiple strings found]")),
                                   QStringLiteral("«¬» [0) 10 x.mp3]"),
                                   QStringLiteral("«¬» [1) 2 y.MP3]"),
                                   QStringLiteral("«¬» [2) A.mp3]"),
                                   QStringLiteral("«¬» [3) a.mp3]"),
                                   QStringLiteral("«¬» [4) b.mp3]"),
                                   reply(QStringLiteral("[type ''.play'' and 0 - 4 or ''.cancel'']"))}));
}

} // namespace
