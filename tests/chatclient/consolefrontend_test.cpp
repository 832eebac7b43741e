/*
 * Feeds the console front end from pipes, files or direct calls and compares what it writes to two
 * in-memory buffers, one for output and one for errors. Plain lines are said in the room by the
 * signed-on user and come back as output; lines starting with a slash are commands, whose answers
 * start with "# ", and complaints go to the error buffer. Input is read from the event loop, so
 * the helpers return only once its end has been signalled or the wait has failed. The console then
 * stays alive, which lets a test go on using the room.
 */
#include "chatclient/chatclient.h"
#include "chatclient/consolefrontend.h"
#include "chatclient/localroom.h"
#include "desktop/desktop.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

using chatclient::ChatClient;
using chatclient::ConsoleFrontEnd;
using chatclient::LocalRoom;

namespace {

class ConsoleFrontEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop::ResetDesktop();
        client.emplace(room, QStringLiteral("Alice"));
        // The buffers gather output for the whole test, over several runs too, unless the test
        // empties them itself.
        out.open(QIODevice::ReadWrite);
        err.open(QIODevice::ReadWrite);
    }
    void TearDown() override {
        // The console was given the client, so it goes before the client does.
        console.reset();
        client.reset();
        desktop::ResetDesktop();
    }

    // Feeds `input` through a pipe and runs the event loop until it is used up.
    void run(const QByteArray& input) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The whole input is written before anything reads the pipe, so it has to fit into the
        // pipe's buffer or this call would block for good. Large input goes through a file
        // instead.
        ASSERT_EQ(::write(fds[1], input.constData(), input.size()), input.size());
        ::close(fds[1]);
        // The write end is closed by now. While it stayed open the reader would see no end of
        // input, and the wait in runFd() would run out.
        runFd(fds[0]);
        ::close(fds[0]);
    }

    // The descriptor still belongs to the caller, who closes it afterwards. A console left from an
    // earlier run is destroyed and replaced.
    void runFd(int fd) {
        console.emplace(*client, fd, &out, &err);
        QSignalSpy ended(&*console, &ConsoleFrontEnd::inputEnded);
        console->start();
        // The end may already be signalled inside start(). The spy is therefore set up before it,
        // and its count is looked at first, since waiting for a second signal would only time out.
        ASSERT_TRUE(ended.size() == 1 || ended.wait(10000));
        EXPECT_TRUE(console->inputHasEnded());
    }

    QByteArray output() const { return out.data(); }
    QByteArray errors() const { return err.data(); }

    LocalRoom room;
    std::optional<ChatClient> client;
    QBuffer out;
    QBuffer err;
    // Empty until runFd() or a test creates it, because the descriptor to read differs from test
    // to test.
    std::optional<ConsoleFrontEnd> console;
};

TEST_F(ConsoleFrontEndTest, PlainLinesAreTypedIntoTheEntryBoxAndEchoedFromTheRoom) {
    desktop::SetWindowTextA(client->entryBox(), "half-typed ");
    // Three line endings in one input: CR LF, a bare LF and none. The CR must not become part of
    // the text, and the last line is said when the input ends.
    run("hello\r\nsecond line\nno line end");
    EXPECT_EQ(output(), "Alice:\thello\nAlice:\tsecond line\nAlice:\tno line end\n");
    EXPECT_EQ(client->roomLines(),
              (QStringList{"Alice:\thello", "Alice:\tsecond line", "Alice:\tno line end"}));
    EXPECT_EQ(errors(), "");
}

// One input with the exact output and the room's members expected afterwards. The name becomes
// part of the test's name, so it has to be unique and made of letters and digits.
struct CommandCase {
    const char* name;
    QByteArray input;
    QByteArray output;
    QStringList members;
};

class ConsoleCommandTest : public ConsoleFrontEndTest,
                           public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ConsoleCommandTest, DrivesTheRoom) {
    const CommandCase& c = GetParam();
    run(c.input);
    EXPECT_EQ(output(), c.output);
    // Holds for each case, so parting "Nobody", who is not in the room, is silent and not an
    // error.
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(room.members(), c.members);
}

// Some rules show only in the expected text: the two blanks in "hi  there" survive, a speaker who
// is not a member joins first, and Alice stays a member after signing off or after Bob signs on.
// In the escaping case a backslash in the name is doubled, so that a name spelling out an escape
// cannot be confused with a real control character.
INSTANTIATE_TEST_SUITE_P(
    Commands, ConsoleCommandTest,
    ::testing::Values(
        CommandCase{"JoinAndSay",
                    "/join Bob\n/say Bob hi  there\n/members\n",
                    "Bob:\thi  there\n# members Alice, Bob\n",
                    {"Alice", "Bob"}},
        CommandCase{"SayJoinsFirst",
                    "/say Carol hello\n/members\n",
                    "Carol:\thello\n# members Alice, Carol\n",
                    {"Alice", "Carol"}},
        CommandCase{"Part",
                    "/join Bob\n/part Bob\n/part Nobody\n/members\n",
                    "# members Alice\n",
                    {"Alice"}},
        CommandCase{"SignOnAnother", "/signon Bob\nhey\n", "Bob:\they\n", {"Alice", "Bob"}},
        CommandCase{
            "SignOffKeepsTheRoom", "/signoff\n/say Bob hi\n", "Bob:\thi\n", {"Alice", "Bob"}},
        CommandCase{"NobodyIgnored", "/ignored\n", "# ignored\n", {"Alice"}},
        // A status line stays one line that cannot drive the terminal, whatever a name holds.
        CommandCase{"StatusLineEscapesControls",
                    "/join Bo\x1B"
                    "[2Jb\\x\n/members\n",
                    "# members Alice, Bo\\x1b[2Jb\\\\x\n",
                    {"Alice", "Bo\x1B[2Jb\\x"}},
        CommandCase{"Utf8",
                    "/say Zo\xC3\xA9 caf\xC3\xA9 \xE2\x99\xAA\n",
                    "Zo\xC3\xA9:\tcaf\xC3\xA9 \xE2\x99\xAA\n",
                    {"Alice", "Zoé"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConsoleFrontEndTest, SignOffRemovesTheWelcomeWindowAndSilencesTypedLines) {
    run("/signoff\nanyone?\n");
    EXPECT_EQ(client->welcomeWindow(), 0u);
    EXPECT_FALSE(client->isSignedOn());
    EXPECT_EQ(output(), "");
    // The one complaint is for the typed line, as nobody is left to say it; "/signoff" itself
    // succeeds quietly.
    EXPECT_EQ(errors().count('\n'), 1);
}

TEST_F(ConsoleFrontEndTest, IgnoredMembersAreListedAndNotEchoed) {
    room.join(QStringLiteral("Bob"));
    // Carol never joined, yet she can be ignored and is listed. She comes before Bob because she
    // was ignored first.
    client->setIgnored(QStringLiteral("Carol"), true);
    client->setIgnored(QStringLiteral("Bob"), true);
    run("/say Bob psst\n/ignored\n");
    EXPECT_EQ(output(), "# ignored Carol, Bob\n");
}

TEST_F(ConsoleFrontEndTest, BadCommandsComplainOnceAndChangeNothing) {
    // Covers an unknown name, a lone slash, missing or blank arguments, a member with nothing to
    // say, and "/Members", which fails because command names are case-sensitive.
    for (const QByteArray input :
         {"/dance\n", "/\n", "/join\n", "/part \n", "/say Bob\n", "/signon   \n", "/Members\n"}) {
        // Emptying the byte arrays does not move the buffers' positions, so both are rewound as
        // well. Otherwise the next run would write at the old offset instead of at the start.
        out.buffer().clear();
        err.buffer().clear();
        out.seek(0);
        err.seek(0);
        run(input);
        EXPECT_EQ(output(), "") << input.constData();
        EXPECT_EQ(errors().count('\n'), 1) << input.constData();
        EXPECT_EQ(room.members(), QStringList{"Alice"}) << input.constData();
        EXPECT_TRUE(client->isSignedOn());
        EXPECT_TRUE(client->roomLines().isEmpty());
    }
}

TEST_F(ConsoleFrontEndTest, InvalidUtf8IsSaidWithReplacements) {
    // FF and FE never occur in UTF-8, and C3 opens a two-byte character that the line end cuts
    // short. Both lines must still be said. Only the start and end of the first are compared,
    // which leaves open how many replacement characters it holds.
    run("\xFF\xFE ok\n\xC3\n");
    const QStringList lines = client->roomLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Alice:\t")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" ok")) << lines[0].toStdString();
}

TEST_F(ConsoleFrontEndTest, AddedCommandsGetTheirArguments) {
    QStringList seen;
    // With no descriptor and no start(), the lines are handed straight to handleLine().
    console.emplace(*client, -1, &out, &err);
    console->addCommand(QStringLiteral("/player"), [&](const QString& args) { seen << args; });
    // A name may be given with or without its slash, and an added command takes the place of the
    // built-in one of the same name. A command typed alone gets an empty string.
    console->addCommand(QStringLiteral("members"), [&](const QString&) { seen << "mine"; });
    console->handleLine(QStringLiteral("/player .play love"));
    console->handleLine(QStringLiteral("/player"));
    console->handleLine(QStringLiteral("/members"));
    EXPECT_EQ(seen, (QStringList{".play love", "", "mine"}));
    EXPECT_EQ(errors(), "");
}

TEST_F(ConsoleFrontEndTest, RoomLinesKeepComingAfterInputEnds) {
    // An empty pipe ends at once, but the console stays and goes on writing what the room says.
    run("");
    room.say(QStringLiteral("Bob"), QStringLiteral("still here"));
    EXPECT_EQ(output(), "Bob:\tstill here\n");
}

TEST_F(ConsoleFrontEndTest, ReadsRegularFilesAndDevNull) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("from a file\n/members\n");
    // Closing writes the data out. The file itself stays on disk until the object is destroyed, so
    // it can be opened again by name.
    file.close();
    const int fd = ::open(file.fileName().toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    runFd(fd);
    ::close(fd);
    EXPECT_EQ(output(), "Alice:\tfrom a file\n# members Alice\n");

    // Has nothing to read, so the checks inside runFd() are the whole test here.
    const int null = ::open("/dev/null", O_RDONLY);
    runFd(null);
    ::close(null);
}

// Input that never ends its line (a binary file piped in by mistake) is not kept whole: a
// line keeps its first 65536 characters, and the lines after it still come.
TEST_F(ConsoleFrontEndTest, AnEndlessLineIsCutAndTheNextLinesStillCome) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray endless(8 * 1024 * 1024, 'x');
    // Three lines: an endless one, a short one, and another endless one that the end of the input
    // closes. At 8 MiB each they call for a file rather than run()'s pipe.
    file.write(".dir /" + endless + "\n.vol?\n" + endless);
    file.close();
    const int fd = ::open(file.fileName().toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    runFd(fd);
    ::close(fd);
    const QStringList lines = client->roomLines();
    ASSERT_EQ(lines.size(), 3);
    // Compared piecemeal: a failure would print megabytes otherwise.
    EXPECT_TRUE(lines[0].startsWith("Alice:\t.dir /xxx")) << lines[0].left(20).toStdString();
    // The 7 is the length of "Alice:" and the tab, which the room line has in front of the text
    // that was cut.
    EXPECT_LE(lines[0].size(), 7 + 65536);
    EXPECT_EQ(lines[1], "Alice:\t.vol?");
    EXPECT_TRUE(lines[2].startsWith("Alice:\txxx")) << lines[2].left(20).toStdString();
    EXPECT_LE(lines[2].size(), 7 + 65536);
    // One complaint for each of the two cut lines, and none for the short one between them.
    EXPECT_EQ(errors().count("line cut to 65536 characters"), 2) << errors().toStdString();
}

TEST_F(ConsoleFrontEndTest, AClosedInputEndsAtOnce) {
    // There is no descriptor to read, yet the end must still be signalled, or runFd() would fail
    // after its ten seconds.
    runFd(-1);
}

} // namespace
