// The test server and the plain test client themselves: if these fail, the integration
// tests that use them prove nothing.

#include "support/ircpeer.h"
#include "support/ngircdserver.h"
#include "support/qtprinters.h"

#include <QSslSocket>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(NgircdServer, PeersMeetInARoomCreatedByJoining) {
    QUORVEL_SKIP_WITHOUT_NGIRCD(false);
    NgircdServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    IrcPeer ann(QStringLiteral("Ann")), bob(QStringLiteral("Bob"));
    ASSERT_TRUE(ann.connectTo(server.port(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(bob.connectTo(server.port(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(ann.join(QStringLiteral("#room")));
    ASSERT_TRUE(bob.join(QStringLiteral("#room")));
    QStringList names = ann.names(QStringLiteral("#room"));
    // The order of a names reply is not part of what is tested, so the list is sorted to match the
    // alphabetical one below.
    names.sort();
    EXPECT_EQ(names, QStringList({"Ann", "Bob"}));

    bob.say(QStringLiteral("#room"), QStringLiteral("héllo ¬ «Zoë»"));
    // Bob's line reaches Ann through the server some time after say(), so the comparison has to
    // wait for it.
    ASSERT_TRUE(waitUntil([&] { return !ann.textsBy(QStringLiteral("Bob")).isEmpty(); }));
    EXPECT_EQ(ann.textsBy(QStringLiteral("Bob"), QStringLiteral("#room")),
              QStringList({"héllo ¬ «Zoë»"}));

    // The first Ann is still connected, so her nickname is taken. 433 is the IRC reply for a
    // nickname in use, and the blanks around it keep longer numbers from matching.
    IrcPeer second(QStringLiteral("Ann"));
    EXPECT_FALSE(second.connectTo(server.port(), {}, &error));
    EXPECT_TRUE(error.contains(QLatin1String(" 433 "))) << error.toStdString();
}

TEST(NgircdServer, RestartsOnTheSamePort) {
    QUORVEL_SKIP_WITHOUT_NGIRCD(false);
    NgircdServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const quint16 port = server.port();
    IrcPeer ann(QStringLiteral("Ann"));
    ASSERT_TRUE(ann.connectTo(port, {}, &error)) << error.toStdString();

    server.stop();
    EXPECT_FALSE(server.isRunning());
    // Ann learns of the stop only when her socket reports the closed connection, hence a wait
    // rather than a direct check.
    EXPECT_TRUE(waitUntil([&] { return !ann.isConnected(); }));

    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    EXPECT_EQ(server.port(), port);
    // The nickname is free again, because the stop ended the first Ann's connection.
    IrcPeer again(QStringLiteral("Ann"));
    EXPECT_TRUE(again.connectTo(port, {}, &error)) << error.toStdString();
}

// Tests that need many quick connections relax the limits; by default they hold.
TEST(NgircdServer, RelaxedServerTakesMoreConnectionsFromOneAddress) {
    QUORVEL_SKIP_WITHOUT_NGIRCD(false);
    for (const bool limits : {true, false}) {
        SCOPED_TRACE(limits ? "flood limits on" : "flood limits off");
        NgircdOptions options;
        options.floodLimits = limits;
        NgircdServer server(options);
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        // The peers stay in the vector until the round ends, so their connections add up. A peer
        // destroyed inside the loop would no longer count towards the limit.
        std::vector<std::unique_ptr<IrcPeer>> peers;
        int welcomed = 0;
        for (int i = 0; i < 7; ++i) {
            // Distinct nicknames, Peer0 to Peer6, rule out a refusal for a name already in use.
            peers.push_back(std::make_unique<IrcPeer>(QStringLiteral("Peer%1").arg(i)));
            welcomed += peers.back()->connectTo(server.port(), {}, &error) ? 1 : 0;
        }
        // With limits on, five of the seven attempts get through and two are refused; with limits
        // off all seven do.
        EXPECT_EQ(welcomed, limits ? 5 : 7) << error.toStdString();
    }
}

TEST(NgircdServer, TlsPortShowsTheGeneratedCertificate) {
    QUORVEL_SKIP_WITHOUT_NGIRCD(true);
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "Qt has no TLS backend";
    NgircdOptions options;
    options.tls = true;
    NgircdServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // A SHA-256 digest has 32 raw bytes; written as hex it would have 64.
    ASSERT_EQ(server.tlsFingerprint().size(), 32);
    EXPECT_TRUE(server.url(QStringLiteral("room"), true)
                    .startsWith(QStringLiteral("ircs://127.0.0.1:%1/").arg(server.tlsPort())));

    QSslSocket socket;
    // QueryPeer asks for the certificate but lets the handshake go on when it cannot be verified,
    // as with one generated for the test. The digest comparison at the end does the checking
    // instead.
    socket.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.tlsPort());
    // Either outcome ends the wait, so a failed handshake is reported at once with the socket's
    // own error.
    ASSERT_TRUE(waitUntil([&] {
        return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState;
    }));
    ASSERT_TRUE(socket.isEncrypted()) << socket.errorString().toStdString();
    EXPECT_EQ(socket.peerCertificate().digest(QCryptographicHash::Sha256), server.tlsFingerprint());
}

TEST(NgircdServer, ServerPasswordIsRequiredWhenSet) {
    QUORVEL_SKIP_WITHOUT_NGIRCD(false);
    NgircdOptions options;
    options.password = "s3cret";
    NgircdServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // Two nicknames keep the second attempt independent of whatever the refused one left behind.
    IrcPeer wrong(QStringLiteral("Ann")), right(QStringLiteral("Bob"));
    EXPECT_FALSE(wrong.connectTo(server.port(), "nope", &error));
    EXPECT_TRUE(right.connectTo(server.port(), "s3cret", &error)) << error.toStdString();
}

} // namespace
