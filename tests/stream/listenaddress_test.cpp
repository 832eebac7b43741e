#include "stream/listenaddress.h"
#include "stream/icecastuplink.h"

#include <gtest/gtest.h>

namespace {

using stream::parseListenAddress;

struct Good {
    const char* url;
    const char* host;
    int port;
    bool tls;
    const char* mount;
    const char* user;
    const char* listenerUrl;
};

TEST(ListenAddress, ReadsTheForms) {
    const Good cases[] = {
        {"icecast://radio.example.org/quorvel.mp3", "radio.example.org", 8000, false,
         "/quorvel.mp3", "source", "http://radio.example.org:8000/quorvel.mp3"},
        {"icecast://127.0.0.1:18000/live", "127.0.0.1", 18000, false, "/live", "source",
         "http://127.0.0.1:18000/live"},
        {"ICECAST+TLS://radio.example.org/a/b", "radio.example.org", 8443, true, "/a/b", "source",
         "https://radio.example.org:8443/a/b"},
        {"icecast+tls://dj@radio.example.org:443/live", "radio.example.org", 443, true, "/live",
         "dj", "https://radio.example.org:443/live"},
        {"icecast://[::1]:8000/live", "::1", 8000, false, "/live", "source",
         "http://[::1]:8000/live"},
        {"icecast://host/na%20me", "host", 8000, false, "/na%20me", "source",
         "http://host:8000/na%20me"},
    };
    for (const Good& c : cases) {
        QString why;
        const auto a = parseListenAddress(QString::fromUtf8(c.url), &why);
        ASSERT_TRUE(a) << c.url << ": " << why.toStdString();
        EXPECT_EQ(a->host, QString::fromUtf8(c.host)) << c.url;
        EXPECT_EQ(a->port, c.port) << c.url;
        EXPECT_EQ(a->tls, c.tls) << c.url;
        EXPECT_EQ(a->mount, QString::fromUtf8(c.mount)) << c.url;
        EXPECT_EQ(a->user, QString::fromUtf8(c.user)) << c.url;
        EXPECT_EQ(a->listenerUrl(), QString::fromUtf8(c.listenerUrl)) << c.url;
        EXPECT_EQ(parseListenAddress(a->toUrl())->listenerUrl(), a->listenerUrl()) << c.url;
    }
}

// Each refusal says what is wrong; a password in the address is refused without being
// repeated.
TEST(ListenAddress, RefusesMalformedOnesWithoutShowingAPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not a stream address"},
        {"radio.example.org/live", "not a stream address"},
        {"http://radio.example.org/live", "is not a stream scheme"},
        {"icecast://radio.example.org", "names no mount"},
        {"icecast://radio.example.org/", "names no mount"},
        {"icecast://radio.example.org:0/live", "port 0"},
        {"icecast://radio.example.org/live?x=1", "\"?\" or \"#\""},
        {"icecast://source:hunter2@radio.example.org/live", "may not hold a password"},
    };
    for (const auto& [url, reason] : cases) {
        QString why;
        EXPECT_FALSE(parseListenAddress(QString::fromUtf8(url), &why)) << url;
        EXPECT_TRUE(why.contains(QString::fromUtf8(reason))) << url << ": " << why.toStdString();
        EXPECT_FALSE(why.contains(QLatin1String("hunter2"))) << why.toStdString();
    }
}

TEST(StreamTitle, ArtistAndTitleElseTheFileName) {
    const struct {
        const char* artist;
        const char* title;
        const char* path;
        const char* expected;
    } cases[] = {
        {"Ann", "Love", "/m/x.mp3", "Ann - Love"},
        {"", "Love", "/m/x.mp3", "Love"},
        {"Ann", "", "/m/Love song.flac", "Ann - Love song"},
        {"", "", "/m/Carl - Rain.mp3", "Carl - Rain"},
        {"", "", "C:\\m\\old.tune.mp3", "old.tune"},
        {" ", " ", "/m/noext", "noext"},
        {"Ёлка", "雨", "/m/a.mp3", "Ёлка - 雨"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stream::streamTitle(QString::fromUtf8(c.artist), QString::fromUtf8(c.title),
                                      QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.expected))
            << c.path;
}

// Icecast's status page: one source is an object, several an array; a mount not streaming
// (or a page without sources) tells nothing.
TEST(ListenerCount, FoundInTheStatusPage) {
    const QByteArray one = R"({"icestats":{"admin":"x","source":{"listenurl":
        "http://127.0.0.1:8000/live","listeners":3}}})";
    const QByteArray two = R"({"icestats":{"source":[{"listenurl":"http://h:8000/other",
        "listeners":9},{"listenurl":"http://h:8000/live","listeners":0}]}})";
    const QByteArray none = R"({"icestats":{"admin":"x"}})";
    EXPECT_EQ(stream::listenersInStatus(one, QStringLiteral("/live")), 3);
    EXPECT_EQ(stream::listenersInStatus(two, QStringLiteral("/live")), 0);
    EXPECT_EQ(stream::listenersInStatus(two, QStringLiteral("/gone")), -1);
    EXPECT_EQ(stream::listenersInStatus(none, QStringLiteral("/live")), -1);
    EXPECT_EQ(stream::listenersInStatus("<html>", QStringLiteral("/live")), -1);
}

} // namespace
