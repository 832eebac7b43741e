// Listen along from end to end: the real program on the console, a private Icecast, and
// listeners that decode the stream with ffmpeg and read its titles as a player does.

#include "support/childprocess.h"
#include "support/icecastserver.h"
#include "support/quorvelprocess.h"
#include "support/tonelistener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using testsupport::ChildProcess;
using testsupport::IcecastServer;
using testsupport::IcyTitles;
using testsupport::QuorvelProcess;
using testsupport::ToneListener;

const QString kProgram = QStringLiteral(QUORVEL_PROGRAM);
constexpr int kListenRate = ToneListener::kRate;

class ListenAlong : public ::testing::Test {
  protected:
    explicit ListenAlong(bool tls = false) : overTls(tls), server(tls) {}

    void SetUp() override {
        if (const QString why = IcecastServer::unavailableReason(overTls); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        for (const char* tool : {"sox", "lame", "ffmpeg"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
        ASSERT_TRUE(work.isValid());
        songs = work.filePath(QStringLiteral("songs"));
        QDir().mkpath(songs);
        // name, rate, channels, tone, artist, title
        makeSong("alpha", 44100, 2, 440, "Ann", "Alpha");
        makeSong("beta", 44100, 2, 660, "Bob", "Béta ☂");
        makeSong("gamma22k", 22050, 1, 550, "", "");
        makeSong("delta48k", 48000, 2, 330, "Dee", "Delta");
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
    }

    void makeSong(const char* name, int rate, int channels, int hz, const char* artist,
                  const char* title) {
        const QString wav = work.filePath(QLatin1String(name) + QStringLiteral(".wav"));
        const QString mp3 = songs + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".mp3");
        ASSERT_TRUE(testsupport::runProgram(
            QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
             QStringLiteral("-c"), QString::number(channels), wav, QStringLiteral("synth"),
             QStringLiteral("40"), QStringLiteral("sine"), QString::number(hz),
             QStringLiteral("gain"), QStringLiteral("-6")}));
        QStringList args{QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("96")};
        if (*artist)
            args << QStringLiteral("--ta") << QString::fromUtf8(artist);
        if (*title)
            args << QStringLiteral("--tt") << QString::fromUtf8(title);
        // UTF-8 in the tags: ID3v2 in UTF-16.
        args << QStringLiteral("--id3v2-only") << QStringLiteral("--id3v2-utf16") << wav << mp3;
        ASSERT_TRUE(testsupport::runProgram(QStringLiteral("lame"), args));
    }

    // The player on the console, with the password in its environment only. `listen` is the
    // [listen] section's body (by default the server's plain address); `options` go on its
    // command line, and `environment` into its environment.
    void startPlayer(const QByteArray& password, const QByteArray& listen = {},
                     const QStringList& options = {}, const QProcessEnvironment& environment = {}) {
        const QString settings = work.filePath(QStringLiteral("mp3.ini"));
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[mp3dir]\ndir=" + songs.toUtf8() + "\n[listen]\n" +
                   (listen.isEmpty() ? "server=" + server.sourceUrl().toUtf8() + "\n" : listen));
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
        env.insert(QStringLiteral("QUORVEL_LISTEN_PASSWORD"), QString::fromUtf8(password));
        env.insert(environment);
        player = std::make_unique<QuorvelProcess>(
            kProgram,
            QStringList{QStringLiteral("--console"), QStringLiteral("--audio"),
                        QStringLiteral("null"), QStringLiteral("--nick"), QStringLiteral("Carl"),
                        QStringLiteral("--settings"), settings} +
                options,
            songs, env);
        ASSERT_TRUE(player->start());
        ASSERT_GE(player->waitForOut([](const QString& l) { return l.contains("loaded ¬"); }), 0)
            << player->transcript().toStdString();
    }

    // Types the line and waits for Carl's answer that holds `answer`; its index.
    int say(const QString& line, const QString& answer) {
        const int mark = int(player->out().size());
        player->type(line);
        const int at = player->waitForOut(
            [&](const QString& l) { return l.startsWith("Carl:\t«¬»") && l.contains(answer); },
            mark, 15000);
        EXPECT_GE(at, 0) << line.toStdString() << "\n" << player->transcript().toStdString();
        return at;
    }

    // ".listen?" tells the link and the server's count of listeners, matching `count`. The
    // count is looked up a second after the link is up, then every 5 s.
    void expectListenersTold(const QString& count) {
        const QRegularExpression counted(QStringLiteral("connected, 128 kbps, ") + count + '$');
        bool told = false;
        for (int i = 0; i < 8 && !told; ++i) {
            say(QStringLiteral(".listen?"), QStringLiteral("connected, 128 kbps"));
            told = player->out().last().contains(counted);
            if (!told)
                QThread::msleep(1000);
        }
        EXPECT_TRUE(told) << player->out().last().toStdString();
    }

    // Until ".listen?" says the link is up: a TLS link takes longer than ".listen" to answer,
    // and a listener that comes before it finds no mount.
    void waitUntilConnected() {
        for (int i = 0; i < 50; ++i) {
            say(QStringLiteral(".listen?"), QStringLiteral("listen along: "));
            if (player->out().last().contains(QStringLiteral("connected, ")))
                return;
            QThread::msleep(200);
        }
        ADD_FAILURE() << "not on the air: " << player->transcript().toStdString();
    }

    const bool overTls;
    QTemporaryDir work;
    QString songs;
    IcecastServer server;
    std::unique_ptr<QuorvelProcess> player;
};

// ".next" is heard within 3 s, and the title changes from the first song's to the next one's
// (UTF-8 kept); ".listen?" tells the link and the listeners.
TEST_F(ListenAlong, TheNextSongIsHeardAndTitled) {
    startPlayer(server.sourcePassword());
    say(QStringLiteral(".play alpha"), QStringLiteral("[alpha]"));
    say(QStringLiteral(".listen"), QStringLiteral("listen along: ") + server.listenUrl());
    ToneListener listener(server.listenUrl());
    ASSERT_TRUE(listener.started());
    IcyTitles titles(server.listenUrl());
    ASSERT_GE(listener.waitFor(440, 10000), 0) << server.log().toStdString();
    EXPECT_EQ(server.title(), QStringLiteral("Ann - Alpha"));

    player->type(QStringLiteral(".next"));
    const int heardAfter = listener.waitFor(660, 10000);
    EXPECT_GE(heardAfter, 0);
    EXPECT_LE(heardAfter, 3000);
    // A listener that came during the first song is told the next one's title in the stream.
    EXPECT_EQ(titles.titles(1500).value(titles.titles().size() - 1),
              QStringLiteral("Bob - Béta ☂"));
    EXPECT_EQ(server.title(), QStringLiteral("Bob - Béta ☂"));

    expectListenersTold(QStringLiteral("[12] listeners?"));
    say(QStringLiteral(".xlisten"), QStringLiteral("listen along stopped"));
    EXPECT_FALSE(titles.titles(2000).isEmpty());
    for (int i = 0; i < 100 && listener.running(); ++i)
        QThread::msleep(50);
    EXPECT_FALSE(listener.running()) << "the listener got the end of the stream";
    say(QStringLiteral(".listen?"), QStringLiteral("listen along: off"));
}

// The address is posted once the server has the mount: whoever opens it at once is let in, not
// told that there is no such stream.
TEST_F(ListenAlong, TheAddressIsPostedWhenTheMountIsThere) {
    startPlayer(server.sourcePassword());
    const int mark = int(player->out().size());
    player->type(QStringLiteral(".listen"));
    const QString posted = QStringLiteral("listen along: ") + server.listenUrl();
    ASSERT_GE(player->waitForOut([&](const QString& l) { return l.endsWith(posted); }, mark, 10000),
              0)
        << player->transcript().toStdString();
    QTcpSocket listener;
    listener.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(listener.waitForConnected(3000));
    listener.write("GET " + server.mount().toUtf8() + " HTTP/1.0\r\n\r\n");
    QByteArray head;
    while (!head.contains("\r\n") && listener.waitForReadyRead(3000))
        head += listener.readAll();
    EXPECT_TRUE(head.startsWith("HTTP/1.0 200")) << head.left(200).toStdString();
}

// The program at rest maps none of the encoder's libraries; the first ".listen" loads them, and
// a stream stopped and started again is heard again.
TEST_F(ListenAlong, TheEncoderIsLoadedByTheFirstListen) {
    startPlayer(server.sourcePassword());
    const auto maps = [&] {
        QFile file(QStringLiteral("/proc/%1/maps").arg(player->pid()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_FALSE(maps().isEmpty());
    EXPECT_FALSE(maps().contains("libmp3lame.so"));
    EXPECT_FALSE(maps().contains("libsoxr.so"));
    say(QStringLiteral(".play alpha"), QStringLiteral("[alpha]"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        say(QStringLiteral(".listen"), QStringLiteral("listen along: ") + server.listenUrl());
        EXPECT_TRUE(maps().contains("libmp3lame.so"));
        EXPECT_TRUE(maps().contains("libsoxr.so"));
        ToneListener listener(server.listenUrl());
        EXPECT_GE(listener.waitFor(440, 10000), 0) << server.log().toStdString();
        say(QStringLiteral(".xlisten"), QStringLiteral("listen along stopped"));
    }
}

// A pause is heard as silence for as long as it lasts, with the listener still connected;
// ".resume" brings the song back.
TEST_F(ListenAlong, APauseIsSilenceAndTheListenerStays) {
    startPlayer(server.sourcePassword());
    say(QStringLiteral(".play alpha"), QStringLiteral("[alpha]"));
    say(QStringLiteral(".listen"), QStringLiteral("listen along: "));
    ToneListener listener(server.listenUrl());
    ASSERT_GE(listener.waitFor(440, 10000), 0);
    say(QStringLiteral(".pause"), QStringLiteral("Paused"));
    ASSERT_GE(listener.waitFor(0, 3000), 0);
    const std::size_t before = listener.heard();
    for (QElapsedTimer paused; !paused.isValid() || paused.elapsed() < 20000; QThread::msleep(50)) {
        if (!paused.isValid())
            paused.start();
        ASSERT_TRUE(listener.frequencyNow() <= 0) << "sound during the pause";
    }
    EXPECT_TRUE(listener.running());
    // 20 s of silence went on coming (not a stalled stream): at least 18 s of samples.
    EXPECT_GE(listener.heard() - before, std::size_t(18 * kListenRate));
    EXPECT_EQ(listener.frequencyNow(), 0);
    say(QStringLiteral(".resume"), QStringLiteral("Resumed"));
    EXPECT_GE(listener.waitFor(440, 3000), 0);
}

// Songs at other rates and with one channel play on the 44.1 kHz stereo stream at their pitch.
TEST_F(ListenAlong, OtherRatesAndMonoKeepTheirPitch) {
    startPlayer(server.sourcePassword());
    say(QStringLiteral(".listen"), QStringLiteral("listen along: "));
    ToneListener listener(server.listenUrl());
    say(QStringLiteral(".play gamma"), QStringLiteral("[gamma22k]"));
    EXPECT_GE(listener.waitFor(550, 10000), 0);
    say(QStringLiteral(".play delta"), QStringLiteral("[delta48k]"));
    EXPECT_GE(listener.waitFor(330, 5000), 0);
}

// The server killed and started again: the player is back on the air within its backoff, and
// says so; a new listener hears the song.
TEST_F(ListenAlong, BackOnTheAirAfterTheServerReturns) {
    startPlayer(server.sourcePassword());
    say(QStringLiteral(".play alpha"), QStringLiteral("[alpha]"));
    say(QStringLiteral(".listen"), QStringLiteral("listen along: "));
    {
        ToneListener first(server.listenUrl());
        ASSERT_GE(first.waitFor(440, 10000), 0);
    }
    server.kill();
    ASSERT_GE(player->waitForOut([](const QString& l) { return l.contains("; trying again"); }), 0);
    say(QStringLiteral(".listen?"), QStringLiteral("reconnecting ("));
    QThread::msleep(1000);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    QElapsedTimer back;
    back.start();
    // Waits of 1, 2, 4 s (±20%) have passed or are under way: the next try comes within 5 s.
    ASSERT_GE(
        player->waitForOut([](const QString& l) { return l.contains("back on the air"); }, 0, 8000),
        0)
        << player->transcript().toStdString();
    EXPECT_LT(back.elapsed(), 6000);
    ToneListener listener(server.listenUrl());
    EXPECT_GE(listener.waitFor(440, 5000), 0);
}

// A wrong password is said once, with the reason and without the password, and not tried
// again and again.
TEST_F(ListenAlong, AWrongPasswordIsSaidAndNotRetried) {
    startPlayer("not-" + server.sourcePassword());
    say(QStringLiteral(".listen"), QStringLiteral("listen along: "));
    ASSERT_GE(player->waitForOut(
                  [](const QString& l) { return l.contains("listen along: refused: "); }, 0, 5000),
              0);
    say(QStringLiteral(".listen?"), QStringLiteral("refused ("));
    QThread::msleep(15000);
    EXPECT_LE(server.sourceLogins(), 3) << server.log().toStdString();
    const QString transcript = player->transcript();
    EXPECT_FALSE(transcript.contains(QString::fromUtf8(server.sourcePassword())));
    // The address is not posted for a stream that is not on the air.
    EXPECT_FALSE(transcript.contains(QStringLiteral("listen along: ") + server.listenUrl() + '\n'))
        << transcript.toStdString();
    EXPECT_TRUE(transcript.contains("wrong password")) << transcript.toStdString();
}

// The same over TLS: Icecast with a second port that speaks TLS with a self-signed certificate.
class ListenAlongOverTls : public ListenAlong {
  protected:
    ListenAlongOverTls() : ListenAlong(true) {}

    QByteArray fingerprintHex() const { return server.tlsFingerprint().toHex(':'); }
};

// The certificate pinned by its fingerprint in the settings: the stream goes on the air over
// TLS with its title, a listener of the https address posted hears it, and the server's count
// of listeners is read over TLS too.
TEST_F(ListenAlongOverTls, APinnedCertificateIsOnTheAir) {
    startPlayer(server.sourcePassword(), "server=" + server.tlsSourceUrl().toUtf8() +
                                             "\nfingerprint=" + fingerprintHex() + "\n");
    say(QStringLiteral(".play alpha"), QStringLiteral("[alpha]"));
    say(QStringLiteral(".listen"), QStringLiteral("listen along: ") + server.tlsListenUrl());
    waitUntilConnected();
    ToneListener listener(server.tlsListenUrl());
    ASSERT_GE(listener.waitFor(440, 10000), 0) << server.log().toStdString();
    EXPECT_EQ(server.title(), QStringLiteral("Ann - Alpha"));
    expectListenersTold(QStringLiteral("1 listener"));
}

// A certificate the system's store trusts needs no fingerprint; the name in the address is
// checked against the certificate's.
TEST_F(ListenAlongOverTls, ACertificateTheStoreTrustsIsOnTheAir) {
    QProcessEnvironment store;
    store.insert(QStringLiteral("SSL_CERT_FILE"), server.certificateFile());
    startPlayer(server.sourcePassword(),
                "server=" + server.tlsSourceUrl(QStringLiteral("localhost")).toUtf8() + "\n", {},
                store);
    say(QStringLiteral(".play alpha"), QStringLiteral("[alpha]"));
    say(QStringLiteral(".listen"), QStringLiteral("listen along: "));
    waitUntilConnected();
    ToneListener listener(server.tlsListenUrl());
    EXPECT_GE(listener.waitFor(440, 10000), 0) << player->transcript().toStdString();
    EXPECT_EQ(server.title(), QStringLiteral("Ann - Alpha"));
}

// What cannot work by trying again is said once with its reason, and not tried again: a
// certificate that is not the pinned one, one that nothing vouches for, and a server that
// does not speak TLS on a TLS address.
TEST_F(ListenAlongOverTls, AnUntrustedOrPlainServerIsRefusedOnce) {
    const struct {
        const char* what;
        QString server;
        QStringList options;
        QString reason;
    } cases[] = {
        {"a wrong fingerprint",
         server.tlsSourceUrl(),
         {QStringLiteral("--listen-fingerprint"), QString(64, QLatin1Char('a'))},
         QStringLiteral("not the one with the given fingerprint")},
        {"no fingerprint, not in the store", server.tlsSourceUrl(), {}, QStringLiteral("trusted")},
        {"no TLS on the port",
         QStringLiteral("icecast+tls://127.0.0.1:%1%2").arg(server.port()).arg(server.mount()),
         {QStringLiteral("--listen-fingerprint"), QString::fromLatin1(fingerprintHex())},
         QStringLiteral("TLS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startPlayer(server.sourcePassword(), "server=" + c.server.toUtf8() + "\n", c.options);
        say(QStringLiteral(".listen"), QStringLiteral("listen along: "));
        const auto refused = [](const QString& l) { return l.contains("listen along: refused: "); };
        const int at = player->waitForOut(refused, 0, 10000);
        ASSERT_GE(at, 0) << player->transcript().toStdString();
        EXPECT_TRUE(player->out().at(at).contains(c.reason)) << player->out().at(at).toStdString();
        QThread::msleep(3000);
        say(QStringLiteral(".listen?"), QStringLiteral("refused ("));
        EXPECT_LT(player->waitForOut(refused, at + 1, 0), 0) << player->transcript().toStdString();
        EXPECT_FALSE(player->transcript().contains(QStringLiteral("trying again")));
        EXPECT_EQ(server.sourceLogins(), 0);
    }
}

} // namespace
