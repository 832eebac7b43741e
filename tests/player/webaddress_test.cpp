// What is an address to fetch, what is refused, and what a playlist's text names.

#include "player/webaddress.h"

#include <gtest/gtest.h>

namespace {

// Checks how a text is sorted into an address to fetch, a refused one or neither, which addresses
// a playlist's text yields, and whether a list is HLS. The tests hand literal text straight to the
// player's functions, with no network and nothing shared between them. Fetched and refused are
// separate columns because a text can be neither: "ABBA: Gold" has a colon but must be left alone.
TEST(WebAddress, OnlyHttpAndHttpsAreFetchedAndOtherSchemesAreRefused) {
    const struct {
        const char* text;
        bool fetched;
        bool refused;
    } cases[] = {
        {"http://radio.example.net:8000/live", true, false},
        {"HTTPS://Example.net/a%20song.m4a", true, false},
        {"  https://example.net/list.pls  ", true, false},
        {"http://", false, true},
        {"file:///etc/passwd", false, true},
        {"FILE:/etc/passwd", false, true},
        {"concat:/etc/passwd|/etc/shadow", false, true},
        {"subfile,,start,0,end,0,,:/etc/passwd", false, false}, // no scheme: a search text
        {"subfile:/etc/passwd", false, true},
        {"pipe:0", false, true},
        {"ftp://example.net/song.mp3", false, true},
        {"rtmp://example.net/live", false, true},
        {"gopher://example.net/", false, true},
        {"ABBA: Gold", false, false},
        {"love", false, false},
        {"12:30", false, false},
        {"c:\\music\\song.mp3", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(player::isWebAddress(QString::fromUtf8(c.text)), c.fetched);
        EXPECT_EQ(!player::refusedAddress(QString::fromUtf8(c.text)).isEmpty(), c.refused);
    }
}

TEST(WebAddress, PlaylistsNameTheirWebEntriesInOrder) {
    // Relative entries resolve against this address, whose last part is dropped: song.mp3 lands in
    // /lists/, and ../other/two.mp3 climbs out of it. By the same rule /etc/passwd becomes a path
    // on example.net, never a local file.
    const QString base = QStringLiteral("http://example.net/lists/radio.pls");
    const struct {
        const char* what;
        QByteArray text;
        QStringList addresses;
    } cases[] = {
        {"pls in its numbers' order",
         "[playlist]\r\nNumberOfEntries=3\r\nFile2=http://b.example/2\r\nTitle2=Two\r\n"
         "File1=http://a.example/1?x=1\r\nfile3=https://c.example/3\r\nVersion=2\r\n",
         {"http://a.example/1?x=1", "http://b.example/2", "https://c.example/3"}},
        {"m3u with comments and a query",
         "#EXTM3U\n#EXTINF:-1,Radio\nhttp://a.example/live?id=7\n\nhttp://b.example/\n",
         {"http://a.example/live?id=7", "http://b.example/"}},
        {"relative entries from the playlist's address",
         "song.mp3\n../other/two.mp3\n", {"http://example.net/lists/song.mp3",
                                          "http://example.net/other/two.mp3"}},
        {"files and FFmpeg's protocols are left out",
         "file:///etc/passwd\nconcat:/etc/passwd\n/etc/passwd\nhttp://ok.example/\n",
         {"http://example.net/etc/passwd", "http://ok.example/"}},
        {"an HTML page names nothing", "<html><body>hi</body></html>", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole lists are compared, so an extra, missing or misplaced entry fails. In the pls case
        // File2 stands above File1 in the text, yet must come second.
        EXPECT_EQ(player::playlistAddresses(c.text, base), c.addresses);
    }
}

// Both kinds may open with #EXTM3U and carry #EXTINF, so neither line can decide. The #EXT-X- tags
// do, in a list of segments as in a list of variants.
TEST(WebAddress, HlsIsToldFromAPlainM3u) {
    EXPECT_TRUE(player::isHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:6\nseg1.ts\n"));
    EXPECT_TRUE(player::isHlsPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n"));
    EXPECT_FALSE(player::isHlsPlaylist("#EXTM3U\n#EXTINF:-1,Radio\nhttp://a.example/\n"));
    EXPECT_FALSE(player::isHlsPlaylist("http://a.example/\n"));
}

} // namespace
