// The program's console: Ctrl-D on a terminal, SIGTERM, SIGINT and SIGHUP end it as ".exit" does,
// the end of piped input leaves it playing. Runs the real program on a pseudo-terminal and on pipes.

#include "support/ircpeer.h"
#include "support/ngircdserver.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

const QByteArray kProgram = QUORVEL_BINARY_DIR "/app/quorvel";
const QByteArray kCredit = "Carl:\t«¬» Quorvel Player ¬ \\›y Vundo";
const QByteArray kLoaded = "Carl:\t«¬» loaded ¬ by carl";
const QByteArray kUnloaded = "Carl:\t«¬» unloaded ¬ by carl";

class ConsoleEndTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {output, input})
            if (fd >= 0)
                ::close(fd);
    }

    [[noreturn]] void exec() {
        const QByteArray settings = dir.filePath(QStringLiteral("mp3.ini")).toLocal8Bit();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QByteArrayList args = {kProgram, "--console", "--nick", "Carl", "--audio", "null",
                               "--settings", settings};
        args += extraArgs;
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(kProgram.constData(), argv.data());
        ::_exit(127);
    }

    // The program on a pseudo-terminal, as a user at a terminal runs it.
    void startOnTerminal() {
        int master = -1;
        pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0)
            exec();
        output = input = master;
    }

    // The program with its standard input and output on pipes, as a script runs it.
    void startOnPipes() {
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            exec();
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }

    void send(const QByteArray& bytes) {
        ASSERT_EQ(::write(input, bytes.constData(), bytes.size()), bytes.size());
    }

    // Reads the output until it holds `text` or ends; false when it never came.
    bool readUntil(const QByteArray& text, int limitMs = 20000) {
        const QDeadlineTimer limit(limitMs);
        while (!seen.contains(text)) {
            pollfd p{output, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(qMax<qint64>(limit.remainingTime(), 0)));
            if (ready <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) // EIO on a terminal whose other side has closed
                return seen.contains(text);
            seen.append(buffer, n);
        }
        return true;
    }

    // The exit status once the program has ended; -1 when it is still running at the limit.
    int waitForExit(int limitMs) {
        const QDeadlineTimer limit(limitMs);
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (limit.hasExpired())
                return -1;
            ::usleep(20000);
        }
    }

    QTemporaryDir dir;
    QByteArrayList extraArgs; // after the usual arguments
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    QByteArray seen;
};

TEST_F(ConsoleEndTest, CtrlDOnATerminalEndsAsExitDoes) {
    startOnTerminal();
    ASSERT_TRUE(readUntil(kLoaded)) << seen.constData();
    send(".vol?\n");
    ASSERT_TRUE(readUntil("vol: %")) << seen.constData();
    const qsizetype before = seen.size();
    send("\x04");
    ASSERT_TRUE(readUntil(kUnloaded)) << seen.constData();
    EXPECT_EQ(waitForExit(20000), 0);
    const QByteArray ending = seen.mid(before);
    EXPECT_LT(ending.indexOf(kCredit), ending.indexOf(kUnloaded)) << ending.constData();
}

// In an IRC room, ".exit" typed at a terminal: the unloaded line is the last the room hears
// from the player, and then it sends QUIT (which a bouncer takes as the player detaching)
// rather than dropping the link. Stopping the input on the way out is not a Ctrl-D.
TEST_F(ConsoleEndTest, ExitAtATerminalInAnIrcRoomEndsWithQuitAfterTheUnloadedLine) {
    QUORVEL_SKIP_WITHOUT_NGIRCD(false);
    testsupport::NgircdServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    testsupport::IrcPeer ann(QStringLiteral("Ann"));
    ASSERT_TRUE(ann.connectTo(server.port(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(ann.join(QStringLiteral("#room")));
    extraArgs = {"--irc", server.url(QStringLiteral("room")).toUtf8()};
    startOnTerminal();
    ASSERT_TRUE(readUntil(kLoaded, 60000)) << seen.constData();
    const QString loaded = QString::fromUtf8(kLoaded.mid(6));
    int mark = ann.waitForLine([&](const testsupport::IrcLine& l) { return l.text() == loaded; });
    ASSERT_GE(mark, 0);
    ++mark;
    send(".exit\n");
    const int quit = ann.waitForLine(
        [](const testsupport::IrcLine& l) { return l.command == "QUIT" && l.nick == "Carl"; },
        mark, 30000);
    ASSERT_GE(quit, 0);
    // ngIRCd quotes the message; a dropped link would read "Client closed connection".
    EXPECT_TRUE(ann.lines().at(quit).text().contains(QStringLiteral("Quorvel Player")))
        << ann.lines().at(quit).raw.constData();
    const QStringList said = ann.textsBy(QStringLiteral("Carl"), QStringLiteral("#room"), mark);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.last(), QString::fromUtf8(kUnloaded.mid(6))) << said.join('\n').toStdString();
    EXPECT_EQ(said.count(QString::fromUtf8(kCredit.mid(6))), 1) << said.join('\n').toStdString();
    EXPECT_EQ(waitForExit(20000), 0);
}

TEST_F(ConsoleEndTest, EndOfPipedInputKeepsThePlayerRunning) {
    startOnPipes();
    send(".vol?\n");
    ::close(input);
    input = -1;
    ASSERT_TRUE(readUntil("vol: %")) << seen.constData();
    // Ending as Ctrl-D does would take the one-second wait of the unload announcement.
    EXPECT_EQ(waitForExit(2500), -1);
    EXPECT_FALSE(seen.contains(kUnloaded)) << seen.constData();
}

// A service manager stops the player with SIGTERM, a terminal with SIGINT (Ctrl-C), a closing
// terminal window with SIGHUP: the room hears the end as after ".exit", and the end is a clean one.
TEST_F(ConsoleEndTest, TermIntAndHupEndAsExitDoes) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        seen.clear();
        startOnPipes();
        ASSERT_TRUE(readUntil(kLoaded)) << seen.constData();
        const qsizetype before = seen.size();
        ASSERT_EQ(::kill(pid, signal), 0);
        ASSERT_TRUE(readUntil(kUnloaded)) << seen.constData();
        EXPECT_EQ(waitForExit(20000), 0);
        const QByteArray ending = seen.mid(before);
        EXPECT_LT(ending.indexOf(kCredit), ending.indexOf(kUnloaded)) << ending.constData();
        for (int fd : {output, input})
            ::close(fd);
        output = input = -1;
    }
}

// --audio FILE.wav records the whole run: songs of other rates and channel counts carry on
// in the same file, converted to its one format, none of them lost.
TEST_F(ConsoleEndTest, ARecordingHoldsEverySongInOneFormat) {
    if (std::system("command -v sox >/dev/null && command -v lame >/dev/null") != 0)
        GTEST_SKIP() << "sox or lame is missing";
    const QString songs = dir.filePath(QStringLiteral("songs"));
    ASSERT_TRUE(QDir().mkpath(songs));
    const QByteArray at = QFile::encodeName(songs);
    // One second each: 44.1 kHz stereo MP3, 22.05 kHz mono MP3, 48 kHz mono FLAC.
    ASSERT_EQ(std::system(("cd '" + at +
                           "' && sox -n -r 44100 -c 2 a.wav synth 1 sine 440 && lame --quiet "
                           "a.wav 'one cd.mp3' && sox -n -r 22050 -c 1 b.wav synth 1 sine 330 && "
                           "lame --quiet b.wav 'two mono.mp3' && sox -n -r 48000 -c 1 "
                           "'three high.flac' synth 1 sine 550 && rm a.wav b.wav")
                              .constData()),
              0);
    QFile ini(dir.filePath(QStringLiteral("mp3.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[mp3dir]\ndir=" + at + "\n");
    ini.close();
    const QString recording = dir.filePath(QStringLiteral("run.wav"));
    extraArgs = {"--audio", QFile::encodeName(recording)};
    startOnPipes();
    ASSERT_TRUE(readUntil(kLoaded)) << seen.constData();
    for (const char* song : {"one", "two", "three"}) {
        send(".play " + QByteArray(song) + "\n");
        ASSERT_TRUE(readUntil(QByteArray(song) + " ")) << seen.constData();
        ::usleep(1600 * 1000); // played to its end
    }
    send(".exit\n");
    ASSERT_TRUE(readUntil(kUnloaded)) << seen.constData();
    EXPECT_EQ(waitForExit(20000), 0);

    QFile wav(recording);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray header = wav.read(44);
    ASSERT_EQ(header.size(), 44);
    const auto word = [&](int at, int bytes) {
        quint32 v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | quint8(header[at + i]);
        return v;
    };
    EXPECT_EQ(word(22, 2), 2u);     // channels
    EXPECT_EQ(word(24, 4), 44100u); // rate
    const double seconds = double(word(40, 4)) / (44100.0 * 4);
    EXPECT_GT(seconds, 2.9) << "not every song is in the file";
    EXPECT_LT(seconds, 3.3);
    EXPECT_EQ(wav.size(), 44 + qint64(word(40, 4)));
}

// An old song whose name is Latin-1, not UTF-8: listed, found and played, its bytes kept from
// the listing to the file opened.
TEST_F(ConsoleEndTest, ASongWithALatin1NamePlays) {
    if (std::system("command -v sox >/dev/null && command -v lame >/dev/null") != 0)
        GTEST_SKIP() << "sox or lame is missing";
    const QByteArray songs = QFile::encodeName(dir.filePath(QStringLiteral("songs")));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(songs)));
    ASSERT_EQ(std::system(("cd '" + songs +
                           "' && sox -n -r 44100 -c 2 t.wav synth 3 sine 440 && lame --quiet t.wav "
                           "\"$(printf 'caf\351 latin1.mp3')\" && rm t.wav")
                              .constData()),
              0);
    QFile ini(dir.filePath(QStringLiteral("mp3.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[mp3dir]\ndir=" + songs + "\n");
    ini.close();
    startOnPipes();
    ASSERT_TRUE(readUntil(kLoaded)) << seen.constData();
    send(".mp3s?\n");
    ASSERT_TRUE(readUntil("[1]")) << seen.constData();
    send(".play latin1\n");
    ASSERT_TRUE(readUntil(" latin1]")) << seen.constData();
    send("/player\n");
    ASSERT_TRUE(readUntil("# player file=")) << seen.constData();
    ASSERT_TRUE(readUntil("\n", 5000));
    EXPECT_TRUE(readUntil("state=playing")) << seen.constData();
    EXPECT_FALSE(seen.contains("cannot play")) << seen.constData();
}

// A song whose name holds CR/LF: the /player line stays one line, with the folder joined by
// "/" and the line break shown as "\r\n".
TEST_F(ConsoleEndTest, PlayerLineOfASongWithALineBreakInItsName) {
    if (std::system("command -v sox >/dev/null && command -v lame >/dev/null") != 0)
        GTEST_SKIP() << "sox or lame is missing";
    const QString songs = dir.filePath(QStringLiteral("songs"));
    ASSERT_TRUE(QDir().mkpath(songs));
    const QByteArray made = QFile::encodeName(dir.filePath(QStringLiteral("made.mp3")));
    const QByteArray wav = QFile::encodeName(dir.filePath(QStringLiteral("tone.wav")));
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + wav + "' synth 5 sine 440 && lame --quiet '" +
                           wav + "' '" + made + "'")
                              .constData()),
              0);
    ASSERT_TRUE(
        QFile::rename(QFile::decodeName(made), songs + QStringLiteral("/Love Me\r\nTender.mp3")));
    QFile ini(dir.filePath(QStringLiteral("mp3.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[mp3dir]\ndir=" + QFile::encodeName(songs) + "\n");
    ini.close();

    startOnPipes();
    ASSERT_TRUE(readUntil(kLoaded)) << seen.constData();
    send(".play tender\n");
    ASSERT_TRUE(readUntil("Tender]")) << seen.constData(); // the reply: playing
    send("/player\n");
    const QByteArray expected =
        "\n# player file=" + QFile::encodeName(songs) + "/Love Me\\r\\nTender.mp3 state=playing ";
    ASSERT_TRUE(readUntil(expected)) << seen.constData();
    EXPECT_FALSE(seen.contains("\nTender.mp3")) << seen.constData();
}

} // namespace
