// The program as a user starts it: its help, its settings path and its console start.
#include "commands/chatcommands.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/childprocess.h"

#include <cstdlib>
#include <thread>

namespace {

// A file that cannot be opened gives a null string, so a missing README or manual shows up as
// failed searches in the tests below, not as an error here.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The exit code starts at -1, which none of the expected statuses match. The field order matters,
// because runQuorvel fills the struct by position.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program once from start to exit and collects all it wrote. The checks inside are
// EXPECT, since a function that returns a value cannot use ASSERT; after a failed start the helper
// still goes on, and the caller's own checks fail too.
Finished runQuorvel(const QStringList& args, const QString& workingFolder = QString(),
                    const QProcessEnvironment& env = {}) {
    testsupport::ChildProcess process;
    testsupport::ChildProcess::Options options;
    options.workDir = workingFolder;
    options.env = env;
    EXPECT_TRUE(process.start(QUORVEL_PROGRAM, args, options));
    // Nothing is typed in these runs. Closing the input gives a child that reads it an end, so it
    // need not sit there until the 60 seconds run out.
    process.closeInput();
    EXPECT_TRUE(process.waitForExit(60000));
    return {process.exitCode(), QString::fromUtf8(process.takeOutput()),
            QString::fromUtf8(process.takeErrors())};
}

// The command words of the command table.
QStringList commandWords() {
    QStringList words;
    for (const commands::CommandHelp& command : commands::CommandHelpList())
        words << command.word;
    return words;
}

// Ties three lists together: each README row must stand word for word in the help text, each word
// of the command table must have a README row, and the counts must agree.
TEST(ProgramOptions, HelpListsEveryCommandAsTheReadmeDoes) {
    const Finished help = runQuorvel({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    const QString readme = readText(QStringLiteral(QUORVEL_SOURCE_DIR "/README.md"));
    // Matches a table row whose first cell is a command in backticks starting with a dot. "| `.dir
    // FOLDER` | Text |" captures ".dir FOLDER" and "Text". The multiline option lets ^ and $ match
    // at each line of the README.
    static const QRegularExpression row(QStringLiteral("^\\| `(\\.[^`]+)` \\| (.+) \\|$"),
                                        QRegularExpression::MultilineOption);
    QStringList documented;
    for (const auto& match : row.globalMatch(readme)) {
        const QString command = match.captured(1);
        // The negative width pads on the right: ".dir FOLDER" has 11 characters and gets three
        // spaces, then the separating one. A command longer than 14 is not cut, it just pushes its
        // text along.
        const QString line = QStringLiteral("  %1 %2").arg(command, -14).arg(match.captured(2));
        EXPECT_TRUE(help.out.contains(line + u'\n')) << line.toStdString();
        // Keeps the word without its arguments, ".dir FOLDER" becoming ".dir", to compare with the
        // table's bare words.
        documented << command.section(u' ', 0, 0);
    }
    const QStringList words = commandWords();
    // With an empty table the loop below would check nothing and still pass.
    ASSERT_FALSE(words.isEmpty());
    for (const QString& word : words)
        EXPECT_TRUE(documented.contains(word)) << word.toStdString();
    // Once each table word is found, an unequal count points to a README row for an unknown
    // command or a second row for the same one.
    EXPECT_EQ(documented.size(), words.size());
    for (const char* topic : {"--settings-path", "~/.config/quorvel/mp3.ini", "$XDG_CONFIG_HOME",
                              ".dir FOLDER", "Ctrl-D", "piped input ends"})
        EXPECT_TRUE(help.out.contains(QLatin1String(topic))) << topic;
}

TEST(ProgramOptions, SettingsPathNamesTheFileInUse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The relative name must come back resolved against the child's working folder. The file is
    // not created first, so the path is expected even where no file exists.
    const Finished given = runQuorvel({"--settings", "my.ini", "--settings-path"}, dir.path());
    EXPECT_EQ(given.exitCode, 0);
    EXPECT_EQ(given.out, QDir(dir.path()).filePath("my.ini") + u'\n');
    // The build folder is writable, but holds no mp3.ini: the user's config folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Pointing the config folder at the temporary one keeps the expected path independent of the
    // account that runs the tests.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    const Finished usual = runQuorvel({"--settings-path"}, QString(), env);
    EXPECT_EQ(usual.out, dir.path() + "/quorvel/mp3.ini\n");
}

// The manual's exit statuses are the program's: each case's words stand under the status that
// the program gives for it.
TEST(ProgramOptions, ExitStatusesAreTheManualsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString manual = readText(QStringLiteral(QUORVEL_SOURCE_DIR "/dist/quorvel.1.in"));
    const qsizetype section = manual.indexOf(QStringLiteral("\n.SH EXIT STATUS\n"));
    ASSERT_GE(section, 0);
    // The search for the next heading starts one character further on, otherwise it would find
    // this section's own heading again.
    const QString statuses =
        manual.mid(section, manual.indexOf(QStringLiteral("\n.SH "), section + 1) - section);
    // The text under ".B N" up to the next entry.
    const auto under = [&statuses](int status) {
        const QString head = QStringLiteral(".TP\n.B %1\n").arg(status);
        const qsizetype at = statuses.indexOf(head);
        if (at < 0)
            return QString();
        const qsizetype next = statuses.indexOf(QStringLiteral(".TP\n"), at + head.size());
        // The last entry has no following ".TP", and a length of -1 takes the rest. Otherwise, for
        // status 2 the head is 9 characters: found at 40 with the next entry at 90, the text
        // starts at 49 and is 41 long.
        return statuses.mid(at + head.size(), next < 0 ? -1 : next - at - head.size());
    };
    // The console cases get a settings file inside the temporary folder, which keeps them away
    // from the user's own.
    const QString settings = dir.filePath("mp3.ini");
    const struct {
        QStringList args;
        int status;
        // Matched against the manual's source, not its rendered page, so option hyphens appear in
        // their roff form, a backslash before each.
        const char* words; // in the manual under that status
    } cases[] = {
        {{"--help"}, 0, "\\-\\-help"},
        {{"--version"}, 0, "\\-\\-version"},
        {{"--bogus"}, 2, "an unknown option"},
        {{"--nick"}, 2, "a missing value"},
        {{"--console", "--irc", "irc://", "--settings", settings}, 2, "malformed"},
        {{"--console", "--audio", "pulse", "--settings", settings}, 2, "audio output"},
        {{"--console", "--audio", dir.filePath("x.txt"), "--settings", settings},
         2,
         "audio output"},
        {{"--console", "--audio", dir.filePath("none/x.wav"), "--settings", settings}, 2, "wav"},
    };
    for (const auto& c : cases) {
        const Finished run = runQuorvel(c.args, dir.path());
        EXPECT_EQ(run.exitCode, c.status) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(under(c.status).contains(QLatin1String(c.words))) << c.status << " " << c.words;
        // A refused start has to tell the user something on the error stream. The wording is left
        // open, and for status 0 that stream is not checked.
        if (c.status == 2)
            EXPECT_FALSE(run.err.isEmpty()) << c.args.join(u' ').toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none"))) << "nothing is made for a refused output";
}

// A console session that waits for the start-up, says the lines and ends with ".exit".
class ConsoleStart : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Only builds the path; creating the file or folder is up to the test.
    QString at(const QString& name) const { return dir_.filePath(name); }

    // The folder "start" must exist before this call, as it becomes the child's working folder. A
    // failed ASSERT here leaves this helper, not the test that called it.
    void start(const QString& settings,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        testsupport::ChildProcess::Options options;
        options.workDir = at("start");
        options.env = env;
        ASSERT_TRUE(process_.start(
            QUORVEL_PROGRAM,
            {"--console", "--audio", "null", "--nick", "ann", "--settings", settings}, options));
    }

    // Reads until the output holds `text`; generous, for a loaded machine.
    bool waitFor(const QString& buffer, const QString& text) {
        // Pass out_ or err_ itself: the loop appends to those members, and the reference sees the
        // text arrive. A copy would stay unchanged until the deadline. The search covers
        // everything since the start, so text that already appeared returns at once.
        QDeadlineTimer deadline(60000);
        while (!buffer.contains(text) && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out_ += QString::fromUtf8(process_.takeOutput());
            err_ += QString::fromUtf8(process_.takeErrors());
        }
        return buffer.contains(text);
    }

    void say(const QByteArray& line) { process_.write(line + '\n'); }

    // Output written after the last poll is collected here, once the child has exited. Checks that
    // something is absent or occurs a given number of times therefore belong after this call.
    void finish() {
        say(".exit");
        ASSERT_TRUE(process_.waitForExit(60000));
        out_ += QString::fromUtf8(process_.takeOutput());
        err_ += QString::fromUtf8(process_.takeErrors());
        EXPECT_EQ(process_.exitCode(), 0);
    }

    // Members are destroyed in reverse order, so process_ goes before the folder it worked in is
    // removed.
    QTemporaryDir dir_;
    testsupport::ChildProcess process_;
    QString out_;
    QString err_;
};

TEST_F(ConsoleStart, NamesTheMusicFolderAndItsSongs) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("start"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("Музыка"));
    for (const char* name : {"Дождь.mp3", "b.mp3"}) {
        // The songs are empty files with one name outside ASCII; the expected count of 2 needs no
        // playable content.
        QFile song(at(QStringLiteral("Музыка/") + QString::fromUtf8(name)));
        ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    }
    QFile ini(at("mp3.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[mp3dir]\r\nDIR=" + at("Музыка").toUtf8() + "\r\n");
    // Closing writes the buffered text to disk before the child reads it.
    ini.close();

    start(at("mp3.ini"));
    const QString note = "quorvel: music folder " + at("Музыка") + ", 2 songs\n";
    EXPECT_TRUE(waitFor(err_, note)) << err_.toStdString();
    EXPECT_TRUE(waitFor(out_, "loaded"));
    finish();
    EXPECT_FALSE(out_.contains("music folder")); // nothing typed into the room for it
}

// A command typed before start-up is over runs in the start announcement's waits; the note
// still comes at the start, even when that command never returns (".pa" plays on and on).
TEST_F(ConsoleStart, NamesTheFolderAtTheStartWhateverIsTypedMeanwhile) {
    if (std::system("command -v sox >/dev/null && command -v lame >/dev/null") != 0)
        GTEST_SKIP() << "sox or lame is missing";
    ASSERT_TRUE(QDir(dir_.path()).mkpath("start"));
    const QByteArray songs = QFile::encodeName(at("start"));
    // Makes a one-second tone, encodes it and copies the result. The wav is removed so that
    // exactly two mp3 files remain, matching the "2 songs" awaited below.
    ASSERT_EQ(std::system(("cd '" + songs +
                           "' && sox -n -r 44100 -c 2 t.wav synth 1 sine 440 && lame --quiet "
                           "t.wav a.mp3 && cp a.mp3 b.mp3 && rm t.wav")
                              .constData()),
              0);
    start(at("mp3.ini"));
    // Sent without waiting for "loaded", so the command can arrive while start-up is still
    // running.
    say(".pa");
    EXPECT_TRUE(waitFor(out_, "playing [ a.mp3 ]")) << out_.toStdString();
    EXPECT_TRUE(waitFor(err_, "quorvel: music folder " + at("start") + ", 2 songs\n"))
        << err_.toStdString();
    finish();
}

TEST_F(ConsoleStart, EmptyFolderAndUnsavedSettingsAreSaidOnce) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("start"));
    QFile plain(at("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly)); // a file, so no folder: fails even for root
    plain.close();

    start(at("plain/mp3.ini"));
    EXPECT_TRUE(waitFor(err_, "quorvel: music folder " + at("start") +
                                  " holds no songs; choose one by typing .dir FOLDER\n"))
        << err_.toStdString();
    EXPECT_TRUE(waitFor(out_, "loaded"));
    // Two different volumes give two settings changes, each with its own reply to wait for. A
    // warning repeated at each failed save would push the count below past one.
    say(".vol 50");
    EXPECT_TRUE(waitFor(out_, "Volume at 50%"));
    say(".vol 60");
    EXPECT_TRUE(waitFor(out_, "Volume at 60%"));
    say(".vol?");
    EXPECT_TRUE(waitFor(out_, "vol: %"));
    finish();
    const QString failure = "quorvel: settings not saved to " + at("plain/mp3.ini") + ": ";
    EXPECT_EQ(err_.count(failure), 1) << err_.toStdString();
    EXPECT_FALSE(out_.contains("not saved"));
}

// A terminal on a desktop: the console session needs no display server, whatever
// DISPLAY says (here one that does not exist, which a display connection would die on).
TEST_F(ConsoleStart, RunsWithoutTheDisplayItIsGiven) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("start"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform choice inherited from the test run could hide a dependency on the display, so it
    // is removed along with the Wayland one.
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", ":97");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    start(at("mp3.ini"), env);
    EXPECT_TRUE(waitFor(out_, "loaded")) << err_.toStdString();
    // A reply to a command shows that the session works on, beyond merely getting through its
    // start.
    say(".vol 40");
    EXPECT_TRUE(waitFor(out_, "Volume at 40%")) << err_.toStdString();
    finish();
}

} // namespace
