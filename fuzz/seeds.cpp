// Writes the seed corpora, FOLDER/NAME/ for each harness fuzz_NAME: the songs come from the
// tests' own fixture maker (tests/player/formatsongs.h), the texts are of the kinds the tests
// feed the readers.

#include "player/formatsongs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// False when the file cannot be opened or takes fewer bytes than given. QFile::open makes no
// directories, so the folder comes first; if mkpath fails, the open fails too. WriteOnly
// truncates, so a second run replaces the old seed.
bool write(const QString& folder, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool copySong(const testsupport::FormatSongs& songs, const QString& song, const QString& folder) {
    return write(folder, song, testsupport::fileBytes(songs.path(song)));
}

} // namespace

// Exits with 2 for a wrong argument count, 1 when the songs are not ok or a seed could not be
// written, else 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const testsupport::FormatSongs& songs = testsupport::FormatSongs::get();
    if (!songs.ok()) {
        std::fprintf(stderr, "fuzz_seeds: sox, lame, flac, oggenc, opusenc or ffmpeg is missing\n");
        return 1;
    }
    bool ok = true;
    const struct {
        const char* harness;
        QStringList songs;
    } decoders[] = {
        {"mp3", {"tone.mp3"}},
        {"flac", {"tone.flac", "wide24.flac"}},
        {"vorbis", {"tone.ogg", "wide.ogg"}},
        {"opus", {"tone.opus", "mono.opus"}},
        {"ffmpeg", {"tone.m4a", "tone.wma", "tone.wv"}},
        {"tags", {"tone.mp3", "tone.flac", "tone.ogg", "tone.opus"}},
    };
    // copySong stands left of the && so that one failed copy does not skip the songs after it,
    // while ok stays false to the end.
    for (const auto& d : decoders)
        for (const QString& song : d.songs)
            ok = copySong(songs, song, out + QLatin1Char('/') + QLatin1String(d.harness)) && ok;

    const QString playlists = out + QStringLiteral("/playlist");
    // Here a failed write does skip the rest of its own group; the closing ok only carries earlier
    // failures along. The last literal is split after \xbf because the a of a.mp3 is a hex digit
    // and would extend the escape.
    ok = write(playlists, "extended.m3u",
               "#EXTM3U\r\n#EXTINF:215,Band - Thunder\r\nRock/Loud/01 Thunder.mp3\r\n"
               "#EXTINF:180,Band - Rain\r\na.mp3\r\n") &&
         write(playlists, "elsewhere.m3u8",
               "C:\\Music\\Rock\\Loud\\01 Thunder.mp3\n\\\\server\\share\\a.mp3\n"
               "/home/bob/Music/Caf\xc3\xa9/Song.flac\nfile:///music/list/inner.ogg\n"
               "http://example.org/stream\n../outside.mp3\n") &&
         write(playlists, "cp1252.m3u",
               "Caf\xe9/Song.flac\n\xef\xbb\xbf"
               "a.mp3\n") &&
         ok;

    const QString settings = out + QStringLiteral("/settings");
    // Little-endian UTF-16 behind the picking byte: 0x2a gives section 2 (listen), key 2 (nick)
    // and value 2 (the spaced one). The digit 3 is written \x33 because \03 would read as one
    // octal escape. The length must come from sizeof, less the literal's own terminator: read as a
    // C string, the text would end at its first zero, after four bytes.
    static const char utf16[] = "\x2a\xff\xfe[\0m\0p\0\x33\0d\0i\0r\0]\0\n\0d\0i\0r\0=\0/\0m\0\n\0";
    // The first byte picks key and value to write (settings_fuzz.cpp); the rest is the file.
    ok = write(settings, "player.ini", "\x01[mp3dir]\r\nDIR=/home/ann/Music\r\nVOL=50\r\n") &&
         write(settings, "sections.ini",
               "\x15; comment\n[chat]\nnick=carl\n[mp3dir\ndir = \"/m\" \n[listen]\nurl=x\n") &&
         write(settings, "utf16.ini", QByteArray(utf16, sizeof utf16 - 1)) &&
         write(settings, "cp1252.ini", "\x08[mp3dir]\ndir=C:\\M\xfcsik\n") && ok;

    // The listen-along server's answers; the first byte picks the size of the pieces they
    // come in (serveranswer_fuzz.cpp).
    const QString answers = out + QStringLiteral("/serveranswer");
    // The pieces are 1 + first byte % 64 long: 6, 2 and 17 bytes for these three. The count answer
    // states no length, so its body runs to the connection's end.
    ok = write(answers, "plain", "\x05HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody") &&
         write(answers, "count",
               "\x01HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
               "{\"icestats\":{\"source\":{\"listenurl\":\"http://h:8000/live\",\"listeners\":3}}}") &&
         write(answers, "refused", "\x10HTTP/1.1 401 Authentication Required\r\n\r\n") && ok;

    const QString irc = out + QStringLiteral("/ircmessage");
    // In the tags seed \s stands for a space and \: for a semicolon, so msgid means "a b;c".
    // ACTION starts a new literal because \x01AC would read as one escape.
    ok = write(irc, "privmsg", ":ann!ann@host PRIVMSG #room :.play love\r\n") &&
         write(irc, "tags",
               "@time=2027-01-04T00:00:00.000Z;msgid=a\\sb\\:c :ann!a@h PRIVMSG #r :x") &&
         write(irc, "numeric", ":irc.example.org 353 carl = #room :@ann +bob carl\r\n") &&
         write(irc, "cap", ":srv CAP * LS :sasl=PLAIN,EXTERNAL server-time echo-message") &&
         write(irc, "action",
               ":bob!b@h PRIVMSG #room :\x01"
               "ACTION waves\x01") &&
         ok;
    return ok ? 0 : 1;
}
