/*
 * Checks that lines arriving while earlier ones still wait are handled in order and without the
 * waits piling up. A counting pump is put around the scripted time, and lines are said from inside
 * its pumps, so a command that waits again re-enters the pump one level deeper. The tests then
 * compare the deepest level, the order of replies and, in the last one, the stack used. One test
 * plays a folder of junk with the real player, and the last sends its lines through the real
 * client, console and monitor.
 */
#include "commandfixture.h"

#include "chatclient/consolefrontend.h"
#include "chatmonitor/chat.h"
#include "player/nulloutput.h"
#include "player/songplayer.h"

#include <QBuffer>

#include <unistd.h>

namespace {

// Counts how deep the waits nest, pumping through the scripted time.
class NestingPump : public common::EventPump {
  public:
    explicit NestingPump(common::EventPump& inner) : inner_(inner) {}
    // A line handled inside the inner pump may wait itself and come back here before depth is
    // lowered, so depth is the number of pumps under way. The maximum is taken before going in, so
    // it holds even when the script is ended by an exception.
    void pumpOnce(double maxBlockSeconds) override {
        ++depth;
        deepest = std::max(deepest, depth);
        inner_.pumpOnce(maxBlockSeconds);
        --depth;
    }
    int depth = 0;
    int deepest = 0;

  private:
    // Not owned; it has to outlive this pump. Here it is the fixture's scripted time.
    common::EventPump& inner_;
};

class NestingTest : public CommandTest {
  protected:
    NestingPump nesting{time};
    // Declared after the pump it points at, so it is destroyed first, while that pump still
    // exists.
    common::ScopedWaitEnvironment countedWaits{&time, &nesting};
};

TEST_F(NestingTest, LinesBeyondTheNestingBoundWaitTheirTurnInOrder) {
    // Each pump hands the next line over while the previous ones still wait, so without
    // a bound every line would nest one level deeper.
    QStringList lines;
    // Even places hold ".adv" and odd ones a search that finds nothing, 150 of each, with the
    // number telling later in which order they were answered.
    for (int i = 0; i < 300; ++i)
        lines << (i % 2 ? QStringLiteral(".ran song%1").arg(i) : QStringLiteral(".adv"));
    qsizetype next = 0;
    time.onPump = [&] {
        // next is moved on before type() runs, so a pump nested inside that line goes on with the
        // following one and no line is said twice.
        for (int k = 0; k < 2 && next < lines.size(); ++k)
            type(lines.at(next++));
    };
    type(lines.at(next++));
    // The first line may return with lines left over; pumping goes on until all have been handed
    // in.
    while (next < lines.size())
        time.pumpOnce(0);
    time.onPump = nullptr;

    EXPECT_LE(nesting.deepest, 65);
    // The lower limit keeps the test meaningful: if the waits stayed shallow, the upper one would
    // prove nothing.
    EXPECT_GE(nesting.deepest, 60); // the bound was reached
    QStringList notFound;
    int credits = 0;
    int adverts = 0;
    for (const QString& line : said()) {
        if (line.startsWith(QStringLiteral("not found ")))
            notFound << line;
        credits += line == commands::CreditLine() ? 1 : 0;
        adverts += line.startsWith(QStringLiteral("«¬» < a href=")) ? 1 : 0;
    }
    // song1, song3 and so on up to song299: comparing the whole list catches a line that is lost,
    // doubled or out of turn.
    QStringList expected;
    for (int i = 1; i < 300; i += 2)
        expected << QStringLiteral("not found song%1").arg(i);
    EXPECT_EQ(notFound, expected);
    EXPECT_EQ(credits, 150);
    EXPECT_EQ(adverts, 150);
}

TEST_F(NestingTest, PlayAllDuringPlayAllStartsOverWithoutNesting) {
    addSongs({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    player.durationValue = 0;
    // During the wait on "a": ten more ".pa", then ".mp3s?".
    time.at(time.now + 1, [this] {
        for (int i = 0; i < 10; ++i)
            type(QStringLiteral(".pa"));
        type(QStringLiteral(".mp3s?"));
    });
    // At four seconds a song, and started over at 1, the songs begin at 1, 5 and 9, so 12 falls
    // within the third.
    time.at(time.now + 4 * 3, [] { throw StopScript{}; });
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);

    const QString a = reply(QStringLiteral("playing [ a.mp3 ]"));
    // One line from the first ".pa" and ten from the restarts, each beginning again with the first
    // song. The count is answered after them, before b.mp3 starts.
    QStringList expected(11, a);
    expected << reply(QStringLiteral("total mp³'s [3]"))
             << reply(QStringLiteral("playing [ b.mp3 ]"))
             << reply(QStringLiteral("playing [ c.mp3 ]"));
    EXPECT_EQ(said(), expected);
    EXPECT_LE(nesting.deepest, 2);
}

// A folder of files that do not decode, played by the real player.
class UnplayableFolderTest : public NestingTest {
  protected:
    void SetUp() override {
        NestingTest::SetUp();
        // Replaces the commands made by the base fixture with ones that drive the real player, so
        // it has to come after the base SetUp.
        commands = std::make_unique<commands::ChatCommands>(commands::CommandDeps{
            mp3, File1, settings, form, end, roomPort, QStringLiteral("http://example.org/get")});
        for (int i = 0; i < 3000; ++i) {
            QFile f(QDir(songs.path())
                        .filePath(QStringLiteral("junk%1.mp3").arg(i, 4, 10, QLatin1Char('0'))));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Plain text, 190 bytes a file: there is something to read, but nothing that decodes
            // as a song.
            f.write(QByteArray("this is not a song\n").repeated(10));
        }
        File1.refresh();
        ASSERT_EQ(File1.count(), 3000);
    }

    player::SongPlayer mp3{std::make_unique<player::NullOutput>()};
};

TEST_F(UnplayableFolderTest, PlayAllSaysOneLineAndKeepsEventsFlowing) {
    // A line said while ".pa" works through the folder is answered in the middle of it.
    int pumpsBefore = 0;
    time.at(time.now + 20, [this, &pumpsBefore] {
        pumpsBefore = time.passes;
        type(QStringLiteral(".mp3s?"));
    });
    const int start = time.passes;
    type(QStringLiteral(".pa"));
    // The count comes before the closing line, so it was answered during the pass; 3000 refusals
    // bring one line together, not one each.
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("total mp³'s [3000]")),
                                   reply(QStringLiteral("[nothing playable]"))}));
    EXPECT_GE(time.passes - start, 2999); // a pump between every two refused files
    // Pumps had already been made when the count was asked for, so the pass was under way and not
    // just starting.
    EXPECT_GT(pumpsBefore, start);
    type(QStringLiteral(".play junk0042"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[cannot play junk0042]"))});
}

// Bursts of lines through the real chat client and monitor, as a user would type them
// into the console.
TEST_F(NestingTest, BurstsOfPlayAllAndAdvKeepTheStackBoundedAndTheConsoleAnswering) {
    addSongs({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    chatmonitor::Chat monitor;
    QObject::connect(
        &monitor, &chatmonitor::Chat::ChatMsg, &monitor,
        [this](const QString& name, const QString& said) { commands->Chat1_ChatMsg(name, said); });
    monitor.start();

    // Takes the place of the terminal: the console reads from fds[0] and the test types into
    // fds[1]. Both ends are closed on leaving the test.
    struct Pipe {
        Pipe() { ok = ::pipe(fds) == 0; }
        ~Pipe() {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        int fds[2] = {-1, -1};
        bool ok = false;
    } input;
    ASSERT_TRUE(input.ok);
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    chatclient::ConsoleFrontEnd console(*client, input.fds[0], &out, &err);
    console.addCommand(QStringLiteral("player"),
                       [&](const QString&) { console.printStatus(player::statusLine(player)); });
    console.start();

    int playing = 0;
    int adverts = 0;
    bool ended = false;
    QObject::connect(client.get(), &chatclient::ChatClient::roomLine,
                     [&](const QString&, const QString& text) {
                         playing += text.startsWith(reply(QStringLiteral("playing ["))) ? 1 : 0;
                         adverts += text.startsWith(QStringLiteral("«¬» < a href=")) ? 1 : 0;
                         // Stays true once set. Play all says this line when it has found no song
                         // that will play, which is how the test learns that it is over.
                         ended = ended || text == reply(QStringLiteral("[nothing playable]"));
                     });

    // 20000 lines at 250 a pump take at least 80 pumps to type, first all the ".pa" and then all
    // the ".adv".
    constexpr int kEach = 10000;
    constexpr int kBurst = 250; // lines typed between two looks of the monitor
    int typed = 0;
    qsizetype askedAt = -1;
    bool answered = false;
    const char* const base = static_cast<const char*>(__builtin_frame_address(0));
    std::ptrdiff_t deepestStack = 0;
    time.onPump = [&] {
        // The stack grows downwards on the usual platforms, so the frame address in the test body
        // minus the one here is the number of bytes in between.
        deepestStack =
            std::max(deepestStack, base - static_cast<const char*>(__builtin_frame_address(0)));
        for (int k = 0; k < kBurst && typed < 2 * kEach; ++k, ++typed)
            console.handleLine(typed < kEach ? QStringLiteral(".pa") : QStringLiteral(".adv"));
        monitor.checkRoom();
        if (askedAt < 0 && playing == kEach && adverts == kEach) {
            // Remembers where the output ended before asking, so that the search below cannot
            // match an earlier status line. Setting it also keeps the question from being asked
            // twice.
            askedAt = out.data().size();
            ASSERT_EQ(::write(input.fds[1], "/player\n", 8), 8);
        }
        // Once the console has answered, nothing plays any more and ".pa" ends.
        if (askedAt >= 0 && !answered && out.data().indexOf("# player file=", askedAt) >= 0) {
            answered = true;
            player.refuseAll = true;
        }
    };
    // The limit on passes turns a play all that does not end into a failed check instead of a test
    // that hangs.
    while (!ended && time.passes < 300000)
        time.pumpOnce(0);
    time.onPump = nullptr;

    // Exact counts: in a burst no line may be dropped and none answered twice.
    EXPECT_EQ(playing, kEach);
    EXPECT_EQ(adverts, kEach);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(ended);
    EXPECT_LE(nesting.deepest, 70);
    // 2 << 20 is 2097152 bytes, that is 2 MiB.
    EXPECT_LT(deepestStack, 2 << 20) << "bytes of stack";
    std::printf("deepest: %d waits, %td bytes of stack, %d pumps\n", nesting.deepest, deepestStack,
                time.passes);
}

} // namespace
