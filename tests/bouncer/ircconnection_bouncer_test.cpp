// The IRC connection behind a real bouncer (ZNC) in front of a real server (ngIRCd), with
// a plain-socket peer as the other member of the room.

#include "irc/ircconnection.h"
#include "irc/serveraddress.h"
#include "support/ircpeer.h"
#include "support/ngircdserver.h"
#include "support/qtprinters.h"
#include "support/zncbouncer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

const QString kRoom = QStringLiteral("#room");

// The server restarts in the middle of a listing while the bouncer stays: the bouncer
// answers our PINGs itself and loses what we say while it is away from the server, so
// the lines it says are lost go again once it is back in the channel. Every line reaches
// the room at least once and in order; what the connection reports as said is exactly the
// listing, once each.
TEST(IrcConnectionBehindBouncer, AServerRestartMidListingLosesNoLine) {
    QUORVEL_SKIP_WITHOUT_NGIRCD(false);
    QUORVEL_SKIP_WITHOUT_ZNC();
    NgircdOptions quick;
    quick.floodLimits = false;
    NgircdServer server(quick);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    auto ann = std::make_unique<IrcPeer>(QStringLiteral("Ann"));
    ASSERT_TRUE(ann->connectTo(server.port(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(ann->join(kRoom));
    ZncOptions bouncerOptions;
    bouncerOptions.serverPort = server.port();
    ZncBouncer bouncer(bouncerOptions);
    ASSERT_TRUE(bouncer.start(&error)) << error.toStdString();
    ASSERT_GE(ann->waitForLine([](const IrcLine& l) { return l.command == "JOIN" && l.nick == "Carl"; },
                               0, 60000),
              0)
        << bouncer.log().toStdString();

    irc::ConnectionSettings s;
    const auto address = irc::parseServerAddress(bouncer.url(), &error);
    ASSERT_TRUE(address) << error.toStdString();
    s.server = *address;
    s.nick = QStringLiteral("Carl");
    s.password = bouncer.clientPassword();
    s.burstLines = 1;
    s.lineIntervalMs = 150;
    s.reconnectMinMs = 300;
    s.reconnectMaxMs = 2000;
    irc::IrcConnection carl(s);
    QStringList reported, shown;
    QObject::connect(&carl, &irc::IrcConnection::channelTextDelivered,
                     [&](quint64, const QString& text) { reported << text; });
    QObject::connect(&carl, &irc::IrcConnection::channelTextNotDelivered,
                     [&](quint64, const QString& text) { shown << "NOT DELIVERED " + text; });
    QObject::connect(&carl, &irc::IrcConnection::status, [&](const QString& l) { shown << l; });
    QObject::connect(&carl, &irc::IrcConnection::serverNotice,
                     [&](const QString& l) { shown << l; });
    carl.open();
    ASSERT_TRUE(waitUntil([&] { return carl.isJoined(); }, 30000)) << shown.join('\n').toStdString();

    QStringList texts;
    for (int i = 1; i <= 40; ++i)
        texts << QStringLiteral("listing line %1").arg(i, 2, 10, QLatin1Char('0'));
    for (const QString& text : texts)
        ASSERT_TRUE(carl.sendChannelText(text));
    ASSERT_TRUE(waitUntil([&] { return ann->textsBy(QStringLiteral("Carl")).size() >= 10; }))
        << shown.join('\n').toStdString() << "\nreported " << reported.join(", ").toStdString()
        << [&] { QByteArrayList raw; for (const IrcLine& l : ann->lines()) raw << l.raw; return raw.join('\n').toStdString(); }();
    server.stop();
    const QStringList seen = ann->textsBy(QStringLiteral("Carl"), kRoom);
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    ann = std::make_unique<IrcPeer>(QStringLiteral("Ann"));
    ASSERT_TRUE(ann->connectTo(server.port(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(ann->join(kRoom));
    ASSERT_TRUE(waitUntil(
        [&] { return ann->textsBy(QStringLiteral("Carl")).contains(texts.last()); }, 60000))
        << shown.join('\n').toStdString() << "\nseen " << seen.join(", ").toStdString()
        << "\nafter " << ann->textsBy(QStringLiteral("Carl")).join(", ").toStdString();
    const QStringList after = ann->textsBy(QStringLiteral("Carl"), kRoom);
    const qsizetype resumedAt = texts.indexOf(after.value(0));
    ASSERT_GE(resumedAt, 0);
    EXPECT_LE(resumedAt, seen.size()) << "a gap: " << shown.join('\n').toStdString();
    EXPECT_EQ(after, texts.mid(resumedAt));
    EXPECT_EQ(seen, texts.mid(0, seen.size()));
    ASSERT_TRUE(waitUntil([&] { return reported.size() >= texts.size(); }));
    EXPECT_EQ(reported, texts) << shown.join('\n').toStdString();
    carl.close(0);
    waitUntil([&] { return carl.state() == irc::State::Closed; }, 5000);
}

} // namespace
