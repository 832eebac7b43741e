// A folder of every kind of song: listed, counted, searched and played in one order, the
// names shown without their song endings where the MP3's are shown without theirs.
#include "commandfixture.h"

namespace {

// Puts five songs in different formats into two folders, next to an .m4a and a picture that must
// not be taken for songs.
class MixedFormatsTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        ASSERT_TRUE(QDir(songs.path()).mkpath(QStringLiteral("Abba/Gold")));
        ASSERT_TRUE(QDir(songs.path()).mkpath(QStringLiteral("Blondie")));
        addSongs({QStringLiteral("Abba/Gold/01 Waterloo.flac"), QStringLiteral("Abba/Gold/02 SOS.MP3"),
                  QStringLiteral("Abba/Gold/03 Mamma Mia.ogg"), QStringLiteral("Blondie/01 Atomic.opus"),
                  QStringLiteral("Blondie/02 Call Me.OGA"), QStringLiteral("Blondie/03 Maria.m4a"),
                  QStringLiteral("Blondie/cover.jpg")});
    }
    void sayAt(double when, const char* line) {
        time.at(time.now + when, [this, line] { type(QString::fromUtf8(line)); });
    }
};

TEST_F(MixedFormatsTest, CountsSearchesAndPlaysEveryKind) {
    // Counts .flac, .MP3, .ogg, .opus and .OGA, with the case of the ending ignored; .m4a and .jpg
    // are not among the five.
    type(QStringLiteral(".mp3s?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("total mp³'s [5]"))});
    type(QStringLiteral(".play mamma"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[Abba/Gold/03 Mamma Mia]"))});
    EXPECT_EQ(player.file, path(QStringLiteral("Abba/Gold/03 Mamma Mia.ogg")));
    // "at" is found inside Waterloo and Atomic, in two folders and two formats, yet the choices
    // are numbered in one run with their endings shown.
    type(QStringLiteral(".play at"));
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("[multiple strings found]")),
                                   QStringLiteral("«¬» [0) Abba/Gold/01 Waterloo.flac]"),
                                   QStringLiteral("«¬» [1) Blondie/01 Atomic.opus]"),
                                   reply(QStringLiteral("[type ''.play'' and 0 - 1 or ''.cancel'']"))}));
    // Closes the open choice; the reply to it is thrown away.
    type(QStringLiteral(".cancel"));
    said();
}

// Our replies name a song in one form, its folders included: ".prev" and ".np" as ".play".
TEST_F(MixedFormatsTest, RepliesNameASongWithItsFolders) {
    // Two songs played in turn give ".prev" something to go back to. Their own replies are dropped
    // below, as other tests cover them.
    type(QStringLiteral(".play waterloo"));
    type(QStringLiteral(".play atomic"));
    said();
    type(QStringLiteral(".prev"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("playing [Abba/Gold/01 Waterloo]"))});
    type(QStringLiteral(".np"));
    const QStringList np = said();
    // Stops here if the reply is not a single line, since first() may not be called on an empty
    // list.
    ASSERT_EQ(np.size(), 1);
    // Only the beginning is compared: the space after the bracket shows that more follows the
    // name.
    EXPECT_TRUE(np.first().startsWith(reply(QStringLiteral("now playing [Abba/Gold/01 Waterloo] "))))
        << np.first().toStdString();
}

TEST_F(MixedFormatsTest, PlayAllGoesThroughEveryKindInListOrder) {
    player.durationValue = 1;
    // The pass would start over without end. Thirty seconds leave up to six for each of five
    // songs, and the checks below accept further lines.
    time.at(time.now + 30, [] { throw StopScript{}; });
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    const QStringList lines = said();
    ASSERT_GE(lines.size(), 5);
    // Play all puts spaces inside the brackets and keeps the ending, unlike the reply to ".play".
    const auto pass = [](const char* name) {
        return reply(QStringLiteral("playing [ %1 ]").arg(QString::fromUtf8(name)));
    };
    EXPECT_EQ(lines.mid(0, 5),
              (QStringList{pass("Abba/Gold/01 Waterloo.flac"), pass("Abba/Gold/02 SOS.MP3"),
                           pass("Abba/Gold/03 Mamma Mia.ogg"), pass("Blondie/01 Atomic.opus"),
                           pass("Blondie/02 Call Me.OGA")}));
}

TEST_F(MixedFormatsTest, PlaylistsNameEveryKind) {
    QFile list(path(QStringLiteral("mix.m3u")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The order differs from the list order on purpose, so that the lines can only come from the
    // playlist. Paths are relative to the music folder, where the playlist lies.
    list.write("Blondie/01 Atomic.opus\nAbba/Gold/01 Waterloo.flac\nBlondie/02 Call Me.OGA\n");
    // Closing writes out what is buffered, so the playlist is complete on disk before it is used.
    list.close();
    File1.refresh();
    said();
    player.durationValue = 20;
    type(QStringLiteral(".pl mix"));
    // Each song's end, as the player reports it, queued, starts the next.
    for (int i = 0; i < 2; ++i) {
        // One start by ".pl" and two ends make the three playing lines below the heading.
        player.finish();
        QCoreApplication::processEvents();
    }
    const QStringList lines = said();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 4), (QStringList{reply(QStringLiteral("playlist [mix.m3u]")),
                                            reply(QStringLiteral("playing [ Blondie/01 Atomic.opus ]")),
                                            reply(QStringLiteral("playing [ Abba/Gold/01 Waterloo.flac ]")),
                                            reply(QStringLiteral("playing [ Blondie/02 Call Me.OGA ]"))}));
}

} // namespace
