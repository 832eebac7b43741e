// Playlists written elsewhere: entries that name a place on another machine find the song of
// the music folder by their trailing folders and name, and never a file outside the folder.
#include "library/playlist.h"
#include "library/songlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class PlaylistTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        music_ = root_.filePath("Music");
        for (const char* name :
             {"Rock/Loud/01 Thunder.mp3", "Rock/Quiet/01 Thunder.mp3", "Live/Loud/01 Thunder.mp3",
              "Pop/02 Rain.mp3", "Jazz/03 Blue.mp3", "Other/03 Blue.mp3", "Ünïcode/Ça va.mp3"})
            make(music_ + "/" + QString::fromUtf8(name));
        make(root_.filePath("Outside/Rock/Loud/01 Thunder.mp3"));
        make(root_.filePath("Outside/secret.mp3"));
        ASSERT_TRUE(list_.setFolder(music_));
    }

    static void make(const QString& file) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    library::Playlist read(const QByteArray& text) {
        QFile f(music_ + "/list.m3u");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        return library::ReadPlaylist(music_, QStringLiteral("list.m3u"), list_.songNames());
    }

    QTemporaryDir root_;
    QString music_;
    library::SongList list_;
};

TEST_F(PlaylistTest, EntriesFromOtherMachinesMatchTheirTrailingParts) {
    const struct {
        const char* entry;
        const char* song; // "" when left out
    } cases[] = {
        // Drive letters, with either separator, in any letter case.
        {"C:\\Music\\Rock\\Loud\\01 Thunder.mp3", "Rock/Loud/01 Thunder.mp3"},
        {"d:/Collection/Rock/Quiet/01 Thunder.mp3", "Rock/Quiet/01 Thunder.mp3"},
        {"E:\\MUSIC\\POP\\02 RAIN.MP3", "Pop/02 Rain.mp3"},
        // Network shares.
        {"\\\\server\\share\\Live\\Loud\\01 Thunder.mp3", "Live/Loud/01 Thunder.mp3"},
        {"//server/share/Pop/02 Rain.mp3", "Pop/02 Rain.mp3"},
        {"file://server/share/Pop/02%20Rain.mp3", "Pop/02 Rain.mp3"},
        // Another machine's absolute path.
        {"/home/bob/Music/Rock/Loud/01 Thunder.mp3", "Rock/Loud/01 Thunder.mp3"},
        {"file:///home/bob/Jazz/03 Blue.mp3", "Jazz/03 Blue.mp3"},
        // The longest run wins; the name alone is enough when only one song has it.
        {"C:\\Other\\Loud\\01 Thunder.mp3", ""},
        {"C:\\Rock\\Loud\\01 Thunder.mp3", "Rock/Loud/01 Thunder.mp3"},
        {"C:\\Anything\\02 Rain.mp3", "Pop/02 Rain.mp3"},
        {"C:\\Música\\Ünïcode\\Ça va.mp3", "Ünïcode/Ça va.mp3"},
        // Two songs match equally well: which one was meant cannot be told.
        {"C:\\Music\\03 Blue.mp3", ""},
        {"C:\\Music\\Thunder\\01 Thunder.mp3", ""},
        // Nothing of the library, and never a file outside it, even one that exists.
        {"C:\\Music\\Rock\\Loud\\99 Missing.mp3", ""},
        {"C:\\..\\..\\Outside\\secret.mp3", ""},
        {"../Outside/secret.mp3", ""},
        {"C:\\", ""},
        // Web addresses are kept for the player to fetch; other addresses name no file.
        {"http://radio.example/Pop/02 Rain.mp3", "http://radio.example/Pop/02 Rain.mp3"},
        {"HTTPS://radio.example/live", "HTTPS://radio.example/live"},
        {"rtsp://radio.example/stream", ""},
        {"ftp://radio.example/Pop/02 Rain.mp3", ""},
    };
    for (const auto& c : cases) {
        const library::Playlist playlist = read(QByteArray(c.entry) + "\r\n");
        const QString song = QString::fromUtf8(c.song);
        EXPECT_EQ(playlist.songs, song.isEmpty() ? QStringList() : QStringList{song}) << c.entry;
        EXPECT_EQ(playlist.leftOut, song.isEmpty() ? 1 : 0) << c.entry;
    }
}

TEST_F(PlaylistTest, AWindowsPlaylistReadsWhole) {
    // As a player on Windows writes it: extended M3U, CRLF, Windows-1252.
    const library::Playlist playlist = read("#EXTM3U\r\n"
                                            "#EXTINF:215,Band - Thunder\r\n"
                                            "C:\\Music\\Rock\\Loud\\01 Thunder.mp3\r\n"
                                            "#EXTINF:180,Band - Rain\r\n"
                                            "Pop\\02 Rain.mp3\r\n"
                                            "C:\\Music\\\xdcn\xefcode\\\xc7"
                                            "a va.mp3\r\n"
                                            "C:\\Music\\Gone\\04 Away.mp3\r\n"
                                            "http://radio.example/live\r\n");
    EXPECT_EQ(playlist.songs, (QStringList{"Rock/Loud/01 Thunder.mp3", "Pop/02 Rain.mp3",
                                           QString::fromUtf8("Ünïcode/Ça va.mp3"),
                                           "http://radio.example/live"}));
    EXPECT_EQ(playlist.leftOut, 1);
}

} // namespace
