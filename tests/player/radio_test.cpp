// An internet radio as listeners meet one: a local Icecast mount of AAC fed by a source of the
// test's, whose title changes while the player listens; the new title reaches the player's
// handlers and what it hands the listen-along stream.

#include "player/nulloutput.h"
#include "player/songplayer.h"
#include "player/streamsink.h"

#include "formatsongs.h"
#include "support/childprocess.h"
#include "support/icecastserver.h"
#include "support/quorvelprocess.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using testsupport::FormatSongs;
using testsupport::IcecastServer;
using namespace std::chrono_literals;

namespace {

// Sends the bytes (ADTS AAC, or Ogg) to the mount as its source, over and over at about
// 128 kbit/s, until told to stop; on a thread of its own.
class AacSource {
  public:
    // The members are declared so that stop_ and connected_ come before thread_. They are
    // initialised first, which matters because the thread starts running inside this initialiser
    // list and touches both at once. The lambda owns its own copies of the byte arrays, so the
    // caller's may go away.
    AacSource(quint16 port, const QByteArray& password, QByteArray adts,
              QByteArray type = "audio/aac", QByteArray mount = "/live")
        : thread_([this, port, password, adts = std::move(adts), type = std::move(type),
                   mount = std::move(mount)] { run(port, password, adts, type, mount); }) {}
    // run looks at the flag once per chunk, so the join normally waits about a tenth of a second.
    // Without the join, destroying a thread that is still joinable would end the whole test
    // program.
    ~AacSource() {
        stop_ = true;
        thread_.join();
    }
    // Turns true once the server has answered the request, and stays true after the sending ends.
    // Tests poll it from their own thread, hence the atomic.
    bool connected() const { return connected_; }

  private:
    void run(quint16 port, const QByteArray& password, const QByteArray& adts,
             const QByteArray& type, const QByteArray& mount) {
        // A plain blocking socket, as this runs on its own thread. SOCK_CLOEXEC keeps the
        // descriptor out of the child processes that the tests start meanwhile.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            return;
        // The request of an Icecast source: PUT on the mount, Basic authorization as the user
        // "source", and the content type listeners will be given. "Expect: 100-continue" asks the
        // server to answer before the body, which is what the recv below waits for.
        const QByteArray head = "PUT " + mount + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                ("source:" + password).toBase64() +
                                "\r\nContent-Type: " + type + "\r\nIce-Name: Test Radio\r\n"
                                "Expect: 100-continue\r\n\r\n";
        ::send(fd, head.constData(), std::size_t(head.size()), MSG_NOSIGNAL);
        char answer[512];
        // An error or a connection closed by the server ends the thread with connected_ still
        // false. The test then fails at its bounded wait for connected().
        if (::recv(fd, answer, sizeof answer, 0) <= 0) {
            ::close(fd);
            return;
        }
        connected_ = true;
        // 128 kbit/s: 16 kB a second, sent in tenths, a little ahead.
        qsizetype offset = 0;
        while (!stop_) {
            // The last chunk before the wrap is shorter: of 4000 bytes the chunks are 1800, 1800
            // and 400. Sending 1800 bytes ten times a second makes 18,000 bytes against the 16,000
            // that 128 kbit/s needs, so listeners do not run dry.
            const qsizetype n = std::min<qsizetype>(1800, adts.size() - offset);
            // MSG_NOSIGNAL turns a connection the server has closed into an error return, where a
            // plain send would raise SIGPIPE and kill the test. An empty buffer also leaves here,
            // since send returns 0, before the modulo below could divide by zero.
            if (::send(fd, adts.constData() + offset, std::size_t(n), MSG_NOSIGNAL) <= 0)
                break;
            // Back to 0 after the last byte, so the song repeats without a gap or a new
            // connection.
            offset = (offset + n) % adts.size();
            std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
    }

    // Set by the destructor on the test's thread, read by run on the source's.
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

// Sets the mount's title as a source's tools do, through Icecast's admin request.
bool setTitle(const IcecastServer& server, const QByteArray& title,
              const QByteArray& mount = "/live") {
    // The request is made synchronously with bounded waits of three seconds each, so it needs no
    // event loop. Failure to connect, or an answer without "200" in it, gives false.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    if (!socket.waitForConnected(3000))
        return false;
    // Percent encoding works on the UTF-8 bytes and keeps blanks out of the request line: "Ärtist
    // - First" travels as "%C3%84rtist%20-%20First".
    socket.write("GET /admin/metadata?mount=" + mount + "&mode=updinfo&song=" +
                 title.toPercentEncoding() + " HTTP/1.0\r\nAuthorization: Basic " +
                 ("source:" + server.sourcePassword()).toBase64() + "\r\n\r\n");
    socket.waitForBytesWritten(3000);
    socket.waitForReadyRead(3000);
    return socket.readAll().contains("200");
}

// Keeps the titles handed to the listen-along stream and counts the frames. The titles are behind
// a mutex and the count is atomic, because the player reports while the test's thread reads.
struct TitleSink : player::StreamSink {
    void songStarted(const player::SongTags& tags, const QString&) override {
        std::lock_guard lock(mutex);
        titles.append(tags.title);
    }
    // The parameter hides the member of the same name, hence the this->.
    void write(const std::int16_t*, std::size_t frames, long, int) override { this->frames += frames; }
    // Hands out a copy made under the lock, so the caller can search it while more titles arrive.
    QStringList seen() {
        std::lock_guard lock(mutex);
        return titles;
    }
    std::mutex mutex;
    QStringList titles;
    std::atomic<std::size_t> frames{0};
};

TEST(RadioTest, AnAacMountsNewTitleReachesTheRoomAndTheStream) {
    // An empty reason means the server can be run here; otherwise the text becomes the skip
    // message.
    if (const QString why = IcecastServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!FormatSongs::get().ok())
        GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    QTemporaryDir dir;
    const QString adts = dir.filePath("tone.aac");
    // ADTS gives each AAC frame a header of its own, so a listener can join in mid-stream and the
    // source can loop the file without repairing anything at the seam.
    ASSERT_TRUE(testsupport::runProgram(
        "ffmpeg", {"-loglevel", "error", "-i", FormatSongs::get().path("tone.wav"), "-c:a", "aac",
                   "-b:a", "128k", "-f", "adts", adts}));
    IcecastServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    AacSource source(server.port(), server.sourcePassword(), testsupport::fileBytes(adts));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.connected(); }, 5000));
    // At one chunk each tenth of a second, about three go out before the title is set on the
    // mount.
    QTest::qWait(300);
    ASSERT_TRUE(setTitle(server, "Ärtist - First"));

    // The sink and the lists come before the player, so they are destroyed after it. The player is
    // given the sink's address, and its handlers capture the lists by reference.
    TitleSink sink;
    std::mutex mutex;
    QStringList heard;
    QStringList failures;
    player::SongPlayer p(std::make_unique<player::NullOutput>(true));
    p.setStreamSink(&sink);
    p.setTitleHandler([&](const QString& title) {
        std::lock_guard lock(mutex);
        heard.append(title);
    });
    p.setFailureHandler([&](const QString& why) {
        std::lock_guard lock(mutex);
        failures.append(why);
    });
    // Copies the list under the lock, so the polling below works on a snapshot while the handler
    // may append.
    const auto titles = [&] {
        std::lock_guard lock(mutex);
        return heard;
    };
    // open succeeds for the address; the title arrives later through the handler, which is why the
    // next line polls.
    ASSERT_TRUE(p.open(server.listenUrl()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles().contains("Ärtist - First"); }, 10000))
        << titles().join('|').toStdString() << failures.join('|').toStdString();
    EXPECT_TRUE(p.isLive());
    ASSERT_TRUE(setTitle(server, "Ärtist - Second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles().contains("Ärtist - Second"); }, 10000))
        << titles().join('|').toStdString();
    // The new title has to show in three places: the handler, the player's own tags and the sink.
    EXPECT_EQ(p.tags().title, "Ärtist - Second");
    EXPECT_TRUE(sink.seen().contains("Ärtist - Second")) << sink.seen().join('|').toStdString();
    // More than 44,100 frames is over a second of sound at 44.1 kHz, so the stream was given audio
    // as well as titles.
    EXPECT_GT(sink.frames.load(), 44100u);
    EXPECT_EQ(failures, QStringList());
    p.stop();
}

} // namespace

namespace {

// An Ogg radio says its titles in the comments of each chained stream, not by ICY.
TEST(RadioTest, AnOggMountsTitlesComeFromItsComments) {
    if (const QString why = IcecastServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!FormatSongs::get().ok())
        GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    QTemporaryDir dir;
    QByteArray chained;
    // Two complete Ogg files one after the other are a valid chained stream, each link with its
    // own comments. The handler is expected to join artist and title, so "-a Ärtist" with "-t
    // First" becomes "Ärtist - First".
    for (const char* title : {"First", "Second"}) {
        const QString out = dir.filePath(QStringLiteral("%1.ogg").arg(title));
        ASSERT_TRUE(testsupport::runProgram(
            "oggenc", {"-Q", "-b", "128", "-t", title, "-a", "Ärtist", "-o", out,
                       FormatSongs::get().path("tone.wav")}));
        chained += testsupport::fileBytes(out);
    }
    IcecastServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // The same source class sends Ogg here; the content type is what tells the server and its
    // listeners so.
    AacSource source(server.port(), server.sourcePassword(), chained, "application/ogg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.connected(); }, 5000));
    QTest::qWait(300);
    std::mutex mutex;
    QStringList heard;
    player::SongPlayer p(std::make_unique<player::NullOutput>(true));
    p.setTitleHandler([&](const QString& title) {
        std::lock_guard lock(mutex);
        heard.append(title);
    });
    const auto titles = [&] {
        std::lock_guard lock(mutex);
        return heard;
    };
    ASSERT_TRUE(p.open(server.listenUrl()));
    // Three seconds a song: both come within a few.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // One snapshot serves both checks. The order is left open: the source loops, so a
            // listener who joins during the second song may hear its title first.
            const QStringList t = titles();
            return t.contains("Ärtist - First") && t.contains("Ärtist - Second");
        },
        12000))
        << titles().join('|').toStdString();
    EXPECT_TRUE(p.isLive());
    p.stop();
}

// https is checked against the system's certificate store: a server whose certificate it does
// not vouch for (a self-signed one) is one line, not a connection.
TEST(RadioTest, ACertificateNotVouchedForIsRefused) {
    if (const QString why = IcecastServer::unavailableReason(true); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    IcecastServer server(true);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    std::mutex mutex;
    QStringList failures;
    player::SongPlayer p(std::make_unique<player::NullOutput>(true));
    p.setFailureHandler([&](const QString& why) {
        std::lock_guard lock(mutex);
        failures.append(why);
    });
    // The address itself is accepted; the refusal arrives afterwards through the failure handler.
    ASSERT_TRUE(p.open(server.tlsListenUrl()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return !failures.isEmpty();
        },
        10000));
    EXPECT_EQ(p.state(), player::PlayState::None);
    // Exactly one report is expected. This is an ASSERT because first() on an empty list would be
    // invalid.
    ASSERT_EQ(failures.size(), 1);
    // Refused in the handshake, before any answer of the server's (no mount, a 404).
    EXPECT_EQ(failures.first(), "TLS failed (a certificate the system does not trust?)");
}

} // namespace

#ifdef QUORVEL_PROGRAM
namespace {

// The whole program on the console: ".play" of a radio mount while the room listens along on
// another mount of the same server. The room hears each new title and the listen-along stream
// carries it; what is not an address to fetch, or is refused, is one line each.
TEST(RadioProgramTest, TheRoomHearsTheRadiosTitlesAndTheStreamCarriesThem) {
    if (const QString why = IcecastServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!FormatSongs::get().ok())
        GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    QTemporaryDir dir;
    const QString adts = dir.filePath("tone.aac");
    ASSERT_TRUE(testsupport::runProgram(
        "ffmpeg", {"-loglevel", "error", "-i", FormatSongs::get().path("tone.wav"), "-c:a", "aac",
                   "-b:a", "128k", "-f", "adts", adts}));
    IcecastServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // The radio gets the mount "/radio", which leaves the server's default mount to the program's
    // own listen-along stream.
    AacSource source(server.port(), server.sourcePassword(), testsupport::fileBytes(adts),
                     "audio/aac", "/radio");
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.connected(); }, 5000));
    QTest::qWait(300);
    ASSERT_TRUE(setTitle(server, "Ärtist - First", "/radio"));

    QDir().mkpath(dir.filePath("songs"));
    QFile settings(dir.filePath("mp3.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[mp3dir]\ndir=" + dir.filePath("songs").toUtf8() + "\n[listen]\nserver=" +
                   server.sourceUrl().toUtf8() + "\n");
    settings.close();
    // The program inherits the test's environment with three changes: credentials that systemd may
    // have handed to the surrounding service are taken out, the source password is passed in a
    // variable, and the cache goes into the temporary folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    env.insert(QStringLiteral("QUORVEL_LISTEN_PASSWORD"), QString::fromUtf8(server.sourcePassword()));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath("cache"));
    testsupport::QuorvelProcess player(
        QStringLiteral(QUORVEL_PROGRAM),
        {"--console", "--audio", "null", "--nick", "Carl", "--settings", settings.fileName()},
        dir.path(), env);
    ASSERT_TRUE(player.start());
    // Types a line, if there is one, and waits for a room line from Carl that contains the answer.
    // The mark is taken before typing, so output from earlier commands cannot match. An empty line
    // just waits for what the program says by itself, such as a new title. It reports with EXPECT
    // and returns a bool, because ASSERT needs a function that returns nothing.
    const auto answered = [&](const QString& line, const QString& answer, int ms = 15000) {
        const int mark = int(player.out().size());
        if (!line.isEmpty())
            player.type(line);
        const int at = player.waitForOut(
            [&](const QString& l) { return l.startsWith("Carl:\t«¬»") && l.contains(answer); },
            mark, ms);
        EXPECT_GE(at, 0) << answer.toStdString() << "\n" << player.transcript().toStdString();
        return at >= 0;
    };
    ASSERT_TRUE(answered(".listen", "listen along: "));
    const QString radio = QStringLiteral("http://127.0.0.1:%1/radio").arg(server.port());
    ASSERT_TRUE(answered(".play " + radio, "[" + radio + "]"));
    ASSERT_TRUE(answered("", "on air [Ärtist - First]"));
    // A second listener, on the listen-along mount, reads the titles that the program's stream
    // carries.
    testsupport::IcyTitles listening(server.listenUrl());
    EXPECT_TRUE(QTest::qWaitFor([&] { return listening.titles(100).contains("Ärtist - First"); },
                                10000))
        << listening.titles().join('|').toStdString();
    ASSERT_TRUE(setTitle(server, "Ärtist - Second", "/radio"));
    EXPECT_TRUE(answered("", "on air [Ärtist - Second]"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listening.titles(100).contains("Ärtist - Second"); },
                                10000))
        << listening.titles().join('|').toStdString();
    // The seconds after "00:" are left out of the check, as they depend on how long the steps
    // above took.
    EXPECT_TRUE(answered(".np", "now playing [Ärtist - Second] 00:"));

    // "file:" and "concat:" are protocols that FFmpeg could open by itself, which would let a line
    // typed in the room read local files. Both have to be turned down by their address alone.
    EXPECT_TRUE(answered(".play file:///etc/passwd",
                         "[cannot play file:///etc/passwd: only http:// and https:// addresses "
                         "are played]"));
    EXPECT_TRUE(answered(".play concat:/etc/passwd|/etc/hosts", "[cannot play concat:"));
    // These two addresses pass the scheme check and fail later: one at a loopback port where no
    // server is expected, the other at a name under ".invalid", a domain reserved so that it does
    // not resolve.
    EXPECT_TRUE(answered(".play http://127.0.0.1:9/radio",
                         "[cannot play http://127.0.0.1:9/radio: connection refused]", 10000));
    EXPECT_TRUE(answered(".play http://no-such-host.invalid/radio",
                         "[cannot play http://no-such-host.invalid/radio: unknown host", 10000));
    player.type(".exit");
}

} // namespace
#endif
