/*
 * Runs the address parser over a table of good addresses and a table of bad ones. Each good
 * address must give the expected fields, and the same fields again after a trip through toUrl().
 * Each bad one must give no address and an error text of one line.
 */
#include "irc/serveraddress.h"

#include <gtest/gtest.h>

using irc::parseServerAddress;

namespace {

TEST(ServerAddress, ReadsGoodAddresses) {
    // Without a port in the address, irc gives 6667 and ircs 6697. A channel without "#" gets one,
    // while "%23%23two" keeps its two.
    const struct {
        QString url, host;
        int port;
        bool tls;
        QString channel;
    } cases[] = {
        {u"irc://127.0.0.1:6668/room"_qs, u"127.0.0.1"_qs, 6668, false, u"#room"_qs},
        {u"irc://irc.example.org/#room"_qs, u"irc.example.org"_qs, 6667, false, u"#room"_qs},
        {u"ircs://irc.example.org/%23room"_qs, u"irc.example.org"_qs, 6697, true, u"#room"_qs},
        {u"IRCS://h:7000/%23%23two"_qs, u"h"_qs, 7000, true, u"##two"_qs},
        {u"irc://[::1]:6669/room"_qs, u"::1"_qs, 6669, false, u"#room"_qs},
        {u"irc://[::1]/caf%C3%A9"_qs, u"::1"_qs, 6667, false, u"#caf\u00e9"_qs},
        {u"  irc://h/room  "_qs, u"h"_qs, 6667, false, u"#room"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QString error;
        const auto a = parseServerAddress(c.url, &error);
        ASSERT_TRUE(a) << error.toStdString();
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->tls, c.tls);
        EXPECT_EQ(a->channel, c.channel);
        // Fields are compared, not texts, since one channel can be spelled "/room", "/#room" or
        // "/%23room".
        const auto again = parseServerAddress(a->toUrl());
        ASSERT_TRUE(again) << a->toUrl().toStdString();
        EXPECT_EQ(again->host, a->host);
        EXPECT_EQ(again->port, a->port);
        EXPECT_EQ(again->tls, a->tls);
        EXPECT_EQ(again->channel, a->channel);
    }
}

TEST(ServerAddress, RefusesMalformedAddresses) {
    // Faults of scheme, host, port and channel in turn. 65536 is one above the highest port, and
    // "%0D%0A" would decode to a line end with QUIT as a line of its own.
    const QString cases[] = {
        u""_qs,
        u"room"_qs,
        u"http://h/room"_qs,
        u"irc:/h/room"_qs,
        u"irc:///room"_qs,
        u"irc://:6667/room"_qs,
        u"irc://h:/room"_qs,
        u"irc://h:0/room"_qs,
        u"irc://h:65536/room"_qs,
        u"irc://h:66x/room"_qs,
        u"irc://h:+12/room"_qs,
        u"irc://h"_qs,
        u"irc://h/"_qs,
        u"irc://h/#"_qs,
        u"irc://h/%23"_qs,
        u"irc://h/my room"_qs,
        u"irc://h/a,b"_qs,
        u"irc://h/a%2Cb"_qs,
        u"irc://h/a%0D%0AQUIT"_qs,
        u"irc://h/a\x07"_qs,
        u"irc://h/a%zz"_qs,
        u"irc://h/a%2"_qs,
        u"irc://user@h/room"_qs,
        u"irc://h h/room"_qs,
        u"irc://[::1/room"_qs,
        u"irc://::1/room"_qs,
    };
    for (const QString& url : cases) {
        QString error;
        EXPECT_FALSE(parseServerAddress(url, &error)) << url.toStdString();
        EXPECT_FALSE(error.isEmpty()) << url.toStdString();
        EXPECT_FALSE(error.contains(u'\n'));
    }
}

} // namespace
