/*
 * Tests how a KeptState survives from one start to the next: its text form, the choice of its
 * file, and its writing and loading on disk. The format tests stay in memory, where keptStateBytes
 * makes lines closed by a checksum and readKeptState gives back a state or a problem. The file
 * tests send the same bytes through writeFileSynced and loadStateFile in a temporary folder, and
 * end with a helper process killed as it writes. playingWithQueue is the shared sample; the damage
 * table edits its written lines, so its values and those rows must change together.
 */
#include "library/keptstate.h"
#include "library/statefile.h"

#include "support/childprocess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using library::KeptState;

// Bravo.mp3 stands in the queue twice, so a reader that dropped duplicates would fail the
// comparisons. The position is exact in binary and in its written form, "position=20.250", so it
// can be compared with == after a round trip.
KeptState playingWithQueue() {
    KeptState s;
    s.folder = QStringLiteral("/home/ann/Music");
    s.song = QStringLiteral("ABBA/Gold/01 Dancing Queen.mp3");
    s.position = 20.25;
    s.queue = {QStringLiteral("Bravo.mp3"), QStringLiteral("Charlie.flac"),
               QStringLiteral("Bravo.mp3")};
    return s;
}

// One state for the round trip; `name` goes into the failure trace, the only sign of which case
// failed.
struct StateCase {
    const char* name;
    KeptState state;
};

// Each case stresses another part of the format. A new field in KeptState needs a value other than
// its default in one of them, or its loss on the way through the file would go unnoticed.
std::vector<StateCase> stateCases() {
    std::vector<StateCase> cases;
    cases.push_back({"nothing", KeptState{}});
    cases.push_back({"playing with a queue", playingWithQueue()});

    KeptState paused = playingWithQueue();
    paused.paused = true;
    paused.position = 3599.5;
    paused.repeat = true;
    paused.mute = true;
    cases.push_back({"paused, repeat and mute", paused});

    // Names hold whatever a file name may: line breaks, backslashes, "=", other scripts.
    KeptState odd;
    odd.folder = QStringLiteral("/srv/müzik = \\ [x]");
    odd.song = QStringLiteral("Love Me\r\nTender.mp3");
    odd.queue = {QStringLiteral("a\\nb.mp3"), QStringLiteral("東京/夜.opus"),
                 QStringLiteral("trailing\\"), QStringLiteral("=.mp3")};
    cases.push_back({"names with line breaks and escapes", odd});

    KeptState folder = playingWithQueue();
    folder.pass = KeptState::Pass::Folder;
    // A permutation of 0 to 10 that mixes single jumps (4, 0, 3) with rising runs (7 to 10, then 5
    // to 6), so that both have to come back in their places.
    folder.order = {4, 0, 3, 1, 2, 7, 8, 9, 10, 5, 6};
    folder.step = 2;
    // The top bit is set, so the value is beyond a signed 64-bit number and has to be read back as
    // unsigned.
    folder.listing = 0xfedcba9876543210ull;
    folder.shuffle = true;
    folder.listen = true;
    cases.push_back({"shuffled folder pass", folder});

    KeptState inOrder;
    inOrder.pass = KeptState::Pass::Folder;
    for (int i = 0; i < 5000; ++i)
        inOrder.order.push_back(i);
    // The last valid step: 5000 entries are numbered 0 to 4999.
    inOrder.step = 4999;
    cases.push_back({"folder pass in list order", inOrder});

    KeptState playlist;
    playlist.folder = QStringLiteral("/m");
    playlist.pass = KeptState::Pass::Playlist;
    playlist.playlist = QStringLiteral("Rock/Loud.m3u8");
    // The same song twice in one pass; `order` holds positions in this list, not names, so 0 and 2
    // stay distinct entries.
    playlist.passSongs = {QStringLiteral("a.mp3"), QStringLiteral("b.mp3"),
                          QStringLiteral("a.mp3")};
    playlist.order = {0, 1, 2};
    // -1 is the lowest step, for a pass that has not reached its first song; the reader has to
    // accept it although it is no index into `order`.
    playlist.step = -1;
    playlist.queuedPlays = true;
    playlist.playlistRepeats = false;
    cases.push_back({"playlist before its first song, a queued song playing", playlist});
    return cases;
}

TEST(KeptStateFormat, StatesReadBackAsWritten) {
    for (const StateCase& c : stateCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = library::keptStateBytes(c.state);
        const library::KeptStateRead read = library::readKeptState(bytes);
        // An assertion, because the next line dereferences the state; it ends the whole test, so
        // the cases after a failing one are not tried.
        ASSERT_TRUE(read.state) << read.problem.toStdString() << "\n" << bytes.constData();
        EXPECT_EQ(*read.state, c.state) << bytes.constData();
        EXPECT_TRUE(read.problem.isEmpty());
    }
}

// Written out one by one, the numbers 0 to 99999 would take over 500,000 bytes. The limit of 500
// holds only if a rising run is shortened to its ends, in the way of the "0-1" in the damage
// table.
TEST(KeptStateFormat, AListInOrderTakesOneShortLine) {
    KeptState s;
    s.pass = KeptState::Pass::Folder;
    for (int i = 0; i < 100000; ++i)
        s.order.push_back(i);
    EXPECT_LT(library::keptStateBytes(s).size(), 500);
}

// The bytes with the checksum line made anew, as a file written by hand or by a faulty writer
// would have it.
QByteArray rechecked(QByteArray bytes) {
    // The last match is taken because a name earlier in the file may itself contain "check=". The
    // sum covers all bytes before that line and is padded to 16 hex digits: a hash of 0xab becomes
    // 00000000000000ab.
    const qsizetype at = bytes.lastIndexOf("check=");
    bytes.truncate(at);
    return bytes + "check=" +
           QByteArray::number(qulonglong(library::stableHash(bytes)), 16).rightJustified(16, '0') +
           '\n';
}

// Swaps every occurrence of `line` and renews the checksum, so the reader cannot refuse the result
// for its sum and has to judge the changed content. If `line` does not occur, the bytes stay
// valid, and a damage row built on it fails because a state comes back.
QByteArray replaced(const QByteArray& from, const char* line, const char* with) {
    QByteArray bytes = from;
    bytes.replace(line, with);
    return rechecked(bytes);
}

TEST(KeptStateFormat, DamagedFilesGiveNoStateAndSayWhy) {
    KeptState playlist;
    playlist.pass = KeptState::Pass::Playlist;
    playlist.passSongs = {QStringLiteral("a.mp3")};
    playlist.order = {0};
    const QByteArray good = library::keptStateBytes(playingWithQueue());
    const QByteArray goodPlaylist = library::keptStateBytes(playlist);
    QByteArray flipped = good;
    // One bit is changed and the checksum left as it was, so the sum no longer fits the bytes.
    flipped[40] = char(flipped[40] ^ 0x20);
    // Two kinds of damage: rows with raw bytes test the checksum and the search for a proper end,
    // while rows made by replaced() carry a right checksum and test the checks on version, keys
    // and values. `problem` needs to be only a part of the message.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* problem;
    } cases[] = {
        {"empty", QByteArray(), "truncated"},
        {"another file", "[mp3dir]\nDIR=/m\n", "damaged"},
        {"cut short", good.first(good.size() / 2), "truncated"},
        {"last line cut", good.first(good.size() - 3), "truncated"},
        {"a byte changed", flipped, "damaged"},
        {"zeros (a power loss on some file systems)", QByteArray(good.size(), '\0'), "damaged"},
        {"newer version", replaced(good, "quorvel-state 1\n", "quorvel-state 7\n"),
         "newer version"},
        {"no version", replaced(good, "quorvel-state 1\n", "quorvel-state x\n"), "damaged"},
        {"a flag that is no flag", replaced(good, "paused=0", "paused=2"), "damaged"},
        {"a negative place", replaced(good, "position=20.250", "position=-3"), "damaged"},
        {"an unknown pass", replaced(good, "pass=none", "pass=radio"), "damaged"},
        {"a bad escape", replaced(good, "song=ABBA", "song=\\qABBA"), "damaged"},
        {"a step past the pass", replaced(good, "step=0", "step=5"), "damaged"},
        {"an order that runs backwards", replaced(good, "order=", "order=9-3"), "damaged"},
        {"a playlist position past its songs", replaced(goodPlaylist, "order=0", "order=0-1"),
         "damaged"},
        {"a line without '='", replaced(good, "mute=0\n", "mute=0\nstray\n"), "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const library::KeptStateRead read = library::readKeptState(c.bytes);
        EXPECT_FALSE(read.state);
        EXPECT_TRUE(read.problem.contains(QLatin1String(c.problem))) << read.problem.toStdString();
    }
}

// The cuts run from no bytes at all to all but the last one, so even a file that lacks just its
// closing newline must give no state.
TEST(KeptStateFormat, EveryCutOfAFileIsSeenAsTruncated) {
    KeptState s = playingWithQueue();
    s.pass = KeptState::Pass::Folder;
    s.order = {2, 0, 1};
    const QByteArray bytes = library::keptStateBytes(s);
    for (qsizetype n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(library::readKeptState(bytes.first(n)).state) << "cut at " << n;
}

// An unknown key under the same version number is ignored and the rest still read, whereas a
// higher version number is refused as a whole. A new key that old readers may skip therefore needs
// no new version.
TEST(KeptStateFormat, KeysOfALaterReleaseArePassedOver) {
    const QByteArray bytes =
        replaced(library::keptStateBytes(playingWithQueue()), "mute=0\n", "mute=0\ncrossfade=3\n");
    const library::KeptStateRead read = library::readKeptState(bytes);
    ASSERT_TRUE(read.state) << read.problem.toStdString();
    EXPECT_EQ(*read.state, playingWithQueue());
}

TEST(KeptStateFormat, ListingFingerprintFollowsNamesAndOrder) {
    // Builds the list as pairs of a name and its lower-case form, both in UTF-8.
    const auto names = [](const QStringList& list) {
        library::SongNames n;
        for (const QString& name : list)
            n.append(name.toUtf8(), name.toLower().toUtf8());
        return n;
    };
    const auto ab = library::listingFingerprint(names({"a.mp3", "b.mp3"}));
    EXPECT_EQ(ab, library::listingFingerprint(names({"a.mp3", "b.mp3"})));
    EXPECT_NE(ab, library::listingFingerprint(names({"b.mp3", "a.mp3"})));
    EXPECT_NE(ab, library::listingFingerprint(names({"a.mp3", "b.mp3", "c.mp3"})));
    // Both lists join to "abc", so the fingerprint has to take in where each name ends, not just
    // the letters in sequence.
    EXPECT_NE(library::listingFingerprint(names({"ab", "c"})),
              library::listingFingerprint(names({"a", "bc"})));
}

TEST(StatePlace, FolderFollowsXdgStateHome) {
    const struct {
        const char* xdg;
        const char* expected;
    } cases[] = {
        {"/srv/state", "/srv/state/quorvel"},
        {"/srv/state/", "/srv/state/quorvel"},
        {"", "/home/ann/.local/state/quorvel"},
        {"relative/state", "/home/ann/.local/state/quorvel"}, // invalid, so ignored
    };
    // A trailing slash must not give a double one, and an empty value counts as unset, falling
    // back to the home folder.
    for (const auto& c : cases)
        EXPECT_EQ(library::keptStateFolder(QString::fromUtf8(c.xdg), QStringLiteral("/home/ann")),
                  QString::fromUtf8(c.expected))
            << c.xdg;
}

TEST(StatePlace, OneFileForEachSettingsFileGiven) {
    const QString folder = QStringLiteral("/s/quorvel");
    // The usual settings file, wherever it lives, keeps "state".
    EXPECT_EQ(library::keptStatePath(folder, QString()), QStringLiteral("/s/quorvel/state"));
    // The file name is derived from the settings path: the same path must find its file again at
    // the next start, and two paths must not share one.
    const QString a = library::keptStatePath(folder, QStringLiteral("/home/ann/rooms/a.ini"));
    EXPECT_TRUE(a.startsWith(folder + QStringLiteral("/state-"))) << a.toStdString();
    EXPECT_EQ(a, library::keptStatePath(folder, QStringLiteral("/home/ann/rooms/a.ini")));
    EXPECT_NE(a, library::keptStatePath(folder, QStringLiteral("/home/ann/rooms/b.ini")));
}

TEST(StatePlace, TheSettingTurnsKeepingOff) {
    // Letter case and surrounding spaces do not matter, and an empty setting means that the state
    // is kept.
    for (const char* off : {"off", "OFF", "no", " false ", "0"})
        EXPECT_FALSE(library::keepsState(QString::fromUtf8(off))) << off;
    for (const char* on : {"", "on", "yes", "1", "true"})
        EXPECT_TRUE(library::keepsState(QString::fromUtf8(on))) << on;
}

class StateFileTest : public ::testing::Test {
  protected:
    // Only joins the name to the folder's path and creates nothing. Each test has a new folder,
    // removed with the fixture.
    QString at(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(StateFileTest, WrittenInAFolderOfItsOwnAndReadBack) {
    // Neither "state" nor "quorvel" exists yet, so the write has to make both folders.
    const QString path = at(QStringLiteral("state/quorvel/state-1"));
    QString reason;
    ASSERT_TRUE(
        library::writeFileSynced(path, library::keptStateBytes(playingWithQueue()), &reason))
        << reason.toStdString();
    // The mask leaves only the read bits of group and others; an empty result means that neither
    // can list the folder.
    EXPECT_EQ(QFileInfo(at(QStringLiteral("state/quorvel"))).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".new")));
    const library::StateFileLoad load = library::loadStateFile(path);
    ASSERT_TRUE(load.state);
    EXPECT_EQ(*load.state, playingWithQueue());
    EXPECT_TRUE(load.problem.isEmpty());
}

TEST_F(StateFileTest, AMissingFileIsNoProblem) {
    const library::StateFileLoad load = library::loadStateFile(at(QStringLiteral("none")));
    EXPECT_FALSE(load.state);
    EXPECT_TRUE(load.problem.isEmpty());
}

TEST_F(StateFileTest, ADamagedFileIsSetAsideWhole) {
    const QString path = at(QStringLiteral("state-1"));
    // Cuts the newline and the last four digits of the checksum.
    const QByteArray bytes = library::keptStateBytes(playingWithQueue()).chopped(5);
    {
        // The inner block closes the file, and so flushes its buffer, before loadStateFile opens
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const library::StateFileLoad load = library::loadStateFile(path);
    EXPECT_FALSE(load.state);
    EXPECT_TRUE(load.problem.contains(QLatin1String("truncated"))) << load.problem.toStdString();
    // The damaged file is moved, not copied: its bytes stay whole under the new name and the old
    // path becomes free.
    EXPECT_EQ(load.setAsideAs, path + QStringLiteral(".damaged"));
    EXPECT_FALSE(QFile::exists(path));
    QFile aside(load.setAsideAs);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bytes);
    // The next start finds nothing and starts afresh, quietly.
    EXPECT_TRUE(library::loadStateFile(path).problem.isEmpty());
}

TEST_F(StateFileTest, AnUnreadableFileIsAProblemToo) {
    // A folder where the file should be cannot be read as one.
    const QString path = at(QStringLiteral("state-1"));
    // Unlike a missing file, which loads quietly, something that exists but cannot be read has to
    // be reported.
    ASSERT_TRUE(QDir().mkpath(path));
    const library::StateFileLoad load = library::loadStateFile(path);
    EXPECT_FALSE(load.state);
    EXPECT_FALSE(load.problem.isEmpty());
}

TEST_F(StateFileTest, AFailedWriteLeavesTheOldFile) {
    const QString path = at(QStringLiteral("state-1"));
    const QByteArray old = library::keptStateBytes(playingWithQueue());
    ASSERT_TRUE(library::writeFileSynced(path, old, nullptr));
    // The temporary file cannot be made: a folder stands in its place.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".new")));
    QString reason;
    // The state offered here differs from the old one, so a write that touched the file before
    // failing would show in the comparison below.
    EXPECT_FALSE(library::writeFileSynced(path, library::keptStateBytes(KeptState{}), &reason));
    EXPECT_FALSE(reason.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
}

// The writer killed at random moments while it writes one state after another: the file is
// always one whole state that it wrote, never a mix of two or a part of one.
TEST_F(StateFileTest, KilledWhileWritingLeavesTheOldStateOrTheNew) {
    const QString path = at(QStringLiteral("state-1"));
    KeptState seed;
    seed.folder = QStringLiteral("/music/seed");
    // A whole state exists before the first kill, so a writer stopped before it has written
    // anything still leaves one to load. The file is not reset between rounds; each writer starts
    // from what the one before left.
    ASSERT_TRUE(library::writeFileSynced(path, library::keptStateBytes(seed), nullptr));
    // The fixed seed repeats the same delays, from 2 ms to just under 25 ms, but where in a write
    // each kill lands still depends on the machine.
    QRandomGenerator random(20270104);
    int generationsSeen = 0;
    for (int round = 0; round < 300; ++round) {
        testsupport::ChildProcess writer;
        ASSERT_TRUE(
            writer.start(QStringLiteral(STATEWRITER_HELPER), {path, QString::number(round)}, {}));
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(2000, 25000)));
        // SIGKILL cannot be caught, so the writer has no chance to finish or tidy up.
        writer.stop(SIGKILL);
        const library::StateFileLoad load = library::loadStateFile(path);
        ASSERT_TRUE(load.state) << "round " << round << ": " << load.problem.toStdString();
        const KeptState& s = *load.state;
        // Each state names its generation in its folder and in every queued song.
        const QString generation = s.folder.section(QLatin1Char('/'), 2);
        for (const QString& name : s.queue)
            ASSERT_TRUE(name.startsWith(generation + QLatin1Char(' '))) << name.toStdString();
        // The queue length follows from the number after the dot: generation "12.73" must have 200
        // + 73 % 50 = 223 songs. A queue cut short at a whole name would pass the prefix check
        // above but fails here.
        if (generation != QLatin1String("seed"))
            ASSERT_EQ(s.queue.size(), 200 + generation.section(QLatin1Char('.'), 1).toInt() % 50);
        generationsSeen += generation != QLatin1String("seed");
    }
    // The kills came while it wrote, not all before its first write.
    EXPECT_GT(generationsSeen, 100);
}

} // namespace
