// The loudness index: what it learns, what it keeps between runs, what it reads again.

#include "library/loudnessindex.h"

#include "common/filenames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using library::LoudnessIndex;
using library::LoudnessLevel;
using library::SongLoudnessFacts;
using namespace std::chrono_literals;

namespace {

// Stands for a level or peak that is not known. NaN equals nothing, itself included, so the tests
// below ask std::isnan instead of comparing.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

library::SongNames namesOf(const QStringList& names) {
    library::SongNames songs;
    for (const QString& name : names)
        songs.append(name.toUtf8(), name.toLower().toUtf8());
    return songs;
}

// A reader that knows each song by its file's first line, "LUFS PEAK SECONDS [ALBUM [ALBUM'S
// LUFS]]" ("-" for a song it cannot read), and notes what it was asked.
class FakeReader {
  public:
    // The function returned keeps a pointer to this reader, so the reader must outlive the index
    // it is given to: the tests declare it first. The index runs it away from the test's own
    // thread, hence the lock around what the two share.
    library::LoudnessReader reader() {
        return [this](const QString& path, const std::atomic<bool>& cancel) {
            {
                // The lock covers the noting and the waiting, not the reading of the file. While a
                // held song waits, wait_for gives the mutex up, so another song can be noted
                // meanwhile; the read-ahead test needs that.
                std::unique_lock lock(mutex);
                // The name without its folders: "two/1.flac" is noted as "1.flac", and `hold` is
                // compared with the same short form.
                asked.push_back(QFileInfo(path).fileName());
                held.notify_all();
                // A song named in `hold` waits until let go, or until cut short.
                while (hold.contains(QFileInfo(path).fileName()) && !cancel)
                    held.wait_for(lock, 5ms);
            }
            QFile file(path);
            SongLoudnessFacts facts;
            if (!file.open(QIODevice::ReadOnly))
                return facts;
            // A field past the end reads as an empty string, and so as 0 where a number is wanted.
            // "-10 -1 60" gives -10 LUFS, a peak of -1 and 60 seconds, with no album.
            const QStringList fields = QString::fromUtf8(file.readLine()).trimmed().split(' ');
            // For "- - 0" the track is left as it was made, which the index reports as not known.
            if (fields.value(0) != "-")
                facts.track = {fields.value(0).toDouble(), fields.value(1).toDouble()};
            facts.seconds = fields.value(2).toDouble();
            facts.albumName = fields.value(3);
            if (fields.size() > 4)
                facts.album = {fields.value(4).toDouble(), nan};
            return facts;
        };
    }
    QStringList askedNow() {
        std::lock_guard lock(mutex);
        return asked;
    }
    // A song asked for earlier ends the wait at once. After 10 s it returns without a word, and
    // the test's own expectations have to tell.
    void waitAsked(const QString& name) {
        std::unique_lock lock(mutex);
        held.wait_for(lock, 10s, [&] { return asked.contains(name); });
    }
    void let(const QString& name) {
        std::lock_guard lock(mutex);
        hold.removeAll(name);
        held.notify_all();
    }

    // Guards `asked` and `hold`. The tests fill `hold` without it, at moments when no song is
    // being read.
    std::mutex mutex;
    std::condition_variable held;
    QStringList asked;
    QStringList hold;
};

// The cache folder outlives the indexes made in a test, so a second index on it stands for the
// next run of the program.
class LoudnessIndexTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(music.isValid() && cache.isValid()); }

    // The file is closed, and so written out, on return. The line's length sets the file's size,
    // which the tests of changed songs rely on.
    void song(const QString& name, const QByteArray& line) {
        const QString path = music.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(line + "\n");
    }

    // A run of the program over the listing: the index reads until it is done.
    std::unique_ptr<LoudnessIndex> indexed(FakeReader& reader, const QStringList& names) {
        auto index = std::make_unique<LoudnessIndex>(cache.path(), reader.reader());
        index->update(music.path(), namesOf(names));
        // EXPECT and not ASSERT: the latter returns without a value, which a function with a
        // result does not allow.
        EXPECT_TRUE(index->waitUntilKnown(10s));
        return index;
    }

    LoudnessLevel trackOf(const LoudnessIndex& index, const QString& name) const {
        return index.levelsOf(music.path(), name).track;
    }

    QTemporaryDir music;
    QTemporaryDir cache;
};

const QStringList kFour{"a.mp3", "b.mp3", "c.mp3", "d.mp3"};

TEST_F(LoudnessIndexTest, LearnsEverySongOnceAndKeepsIt) {
    song("a.mp3", "-10 -1 60");
    song("b.mp3", "-20 -9 60");
    song("c.mp3", "-30 -19 60");
    song("d.mp3", "- - 0"); // cannot be read: known as such, not tried again
    {
        FakeReader reader;
        const auto index = indexed(reader, kFour);
        EXPECT_EQ(reader.askedNow(), kFour);
        // Known here means dealt with: d.mp3 counts although it has no level. A level's own
        // known() tells the two apart.
        EXPECT_EQ(index->progress().known, 4);
        EXPECT_EQ(index->progress().songs, 4);
        EXPECT_DOUBLE_EQ(trackOf(*index, "b.mp3").lufs, -20);
        EXPECT_DOUBLE_EQ(trackOf(*index, "b.mp3").peakDb, -9);
        EXPECT_FALSE(trackOf(*index, "d.mp3").known());
        EXPECT_FALSE(trackOf(*index, "e.mp3").known());
        EXPECT_FALSE(index->levelsOf(cache.path(), "a.mp3").track.known()) << "another folder";
    }
    FakeReader again;
    // The same cache folder but a new reader, so what is answered without asking came from the
    // first index's file. The song that could not be read is kept there as well.
    const auto index = indexed(again, kFour);
    EXPECT_TRUE(again.askedNow().isEmpty());
    EXPECT_DOUBLE_EQ(trackOf(*index, "a.mp3").lufs, -10);
    EXPECT_DOUBLE_EQ(trackOf(*index, "c.mp3").peakDb, -19);
    EXPECT_FALSE(trackOf(*index, "d.mp3").known());
    EXPECT_TRUE(std::isnan(trackOf(*index, "d.mp3").peakDb));
}

TEST_F(LoudnessIndexTest, ReadsAgainWhatChangedAndForgetsWhatWent) {
    for (const QString& name : kFour)
        song(name, "-10 -1 60");
    {
        FakeReader reader;
        indexed(reader, kFour);
    }
    song("b.mp3", "-25 -12 30 changed"); // another size
    QFile::remove(music.filePath("c.mp3"));
    {
        FakeReader reader;
        const auto index = indexed(reader, {"a.mp3", "b.mp3", "d.mp3"});
        EXPECT_EQ(reader.askedNow(), QStringList{"b.mp3"});
        EXPECT_DOUBLE_EQ(trackOf(*index, "b.mp3").lufs, -25);
        EXPECT_EQ(index->progress().songs, 3);
    }
    // The song that went was forgotten: back, it is read again.
    song("c.mp3", "-10 -1 60");
    FakeReader reader;
    indexed(reader, kFour);
    EXPECT_EQ(reader.askedNow(), QStringList{"c.mp3"});
}

TEST_F(LoudnessIndexTest, TheFolderCheckedAgainKeepsWhatIsKnownAndReadsWhatChanged) {
    for (const QString& name : kFour)
        song(name, "-10 -1 60 X");
    FakeReader reader;
    const auto index = indexed(reader, kFour);
    song("b.mp3", "-25 -12 30 X"); // another size
    // Set while the index is idle. b.mp3 then stays unread for as long as the test looks at the
    // state in between.
    reader.hold = {"b.mp3"};
    index->update(music.path(), namesOf(kFour)); // the same listing, as after ".dir"
    // waitAsked would return at once, as b.mp3 was asked for in the first pass; the second asking
    // is what counts. Gives up after 1000 waits of 5 ms, about 5 s.
    for (int i = 0; i < 1000 && reader.askedNow().count("b.mp3") < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_DOUBLE_EQ(trackOf(*index, "a.mp3").lufs, -10) << "known while the folder is checked";
    EXPECT_FALSE(trackOf(*index, "b.mp3").known()) << "changed: not known until read again";
    EXPECT_FALSE(index->levelsOf(music.path(), "a.mp3").album.known())
        << "its album is not known whole meanwhile";
    EXPECT_EQ(index->progress().known, 3);
    reader.let("b.mp3");
    ASSERT_TRUE(index->waitUntilKnown(10s));
    EXPECT_EQ(reader.askedNow(), kFour + QStringList{"b.mp3"});
    EXPECT_DOUBLE_EQ(trackOf(*index, "b.mp3").lufs, -25);
    EXPECT_EQ(index->progress().known, 4);
    EXPECT_TRUE(index->levelsOf(music.path(), "a.mp3").album.known());
    // What the check learnt is in the file.
    FakeReader after;
    // The first index is still alive, so its file must already hold what the check learnt, without
    // waiting for it to close.
    const auto restarted = indexed(after, kFour);
    EXPECT_TRUE(after.askedNow().isEmpty());
    EXPECT_DOUBLE_EQ(trackOf(*restarted, "b.mp3").lufs, -25);
}

TEST_F(LoudnessIndexTest, ASongNamedInBytesOfItsOwnIsRead) {
    // An old Latin-1 name: the listing keeps its byte as a character of its own.
    const QByteArray bytes = "caf\xE9.mp3";
    // The name is joined and opened as bytes: 0xE9 followed by a dot is not valid UTF-8, and going
    // through a QString could change it.
    const QByteArray path = common::fileNameBytes(music.path()) + '/' + bytes;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    FakeReader reader;
    const auto index = indexed(reader, {common::fileNameText(bytes)});
    EXPECT_EQ(reader.askedNow().size(), 1) << "read, not passed over as gone";
    EXPECT_EQ(index->progress().known, 1);
}

TEST_F(LoudnessIndexTest, ARunCutShortGoesOnWhereItStopped) {
    for (const QString& name : kFour)
        song(name, "-10 -1 60");
    {
        FakeReader reader;
        reader.hold = {"c.mp3"};
        LoudnessIndex index(cache.path(), reader.reader());
        index.update(music.path(), namesOf(kFour));
        reader.waitAsked("c.mp3");
        EXPECT_FALSE(index.waitUntilKnown(50ms));
        // The program ends (or dies) while the third song is being read.
    }
    FakeReader reader;
    const auto index = indexed(reader, kFour);
    // Nobody let c.mp3 go, so ending the index must have cancelled its reader. The reader still
    // returned whole facts for it, yet c.mp3 is asked for again: what comes from a cancelled read
    // is not kept.
    EXPECT_EQ(reader.askedNow(), (QStringList{"c.mp3", "d.mp3"}));
    EXPECT_EQ(index->progress().known, 4);
}

TEST_F(LoudnessIndexTest, TheNextSongIsReadAheadWhileTheBackgroundWaits) {
    for (const QString& name : kFour)
        song(name, "-10 -1 60");
    song("d.mp3", "-14 -2 60");
    FakeReader reader;
    reader.hold = {"a.mp3"};
    LoudnessIndex index(cache.path(), reader.reader());
    index.update(music.path(), namesOf(kFour));
    reader.waitAsked("a.mp3");
    index.ahead("d.mp3");
    for (int i = 0; i < 1000 && !trackOf(index, "d.mp3").known(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_DOUBLE_EQ(trackOf(index, "d.mp3").lufs, -14);
    EXPECT_FALSE(trackOf(index, "a.mp3").known());
    index.ahead("d.mp3"); // known: nothing more
    index.ahead("z.mp3"); // not listed: nothing
    reader.let("a.mp3");
    EXPECT_TRUE(index.waitUntilKnown(10s));
    // Read once: the background passes over what was read ahead.
    EXPECT_EQ(reader.askedNow().count("d.mp3"), 1);
    EXPECT_EQ(index.progress().known, 4);
}

TEST_F(LoudnessIndexTest, WhatThePlayerMeasuredIsKept) {
    for (const QString& name : kFour)
        song(name, "-10 -1 60");
    {
        FakeReader reader;
        reader.hold = kFour; // the background learns nothing itself
        LoudnessIndex index(cache.path(), reader.reader());
        index.update(music.path(), namesOf(kFour));
        reader.waitAsked("a.mp3");
        SongLoudnessFacts facts;
        facts.track = {-7, -0.5};
        facts.seconds = 60;
        // Facts from outside the reader, given by the song's whole path. They are seen at once,
        // with the background still held.
        index.learntAt(music.filePath("c.mp3"), facts);
        index.learntAt(cache.filePath("c.mp3"), facts); // not of the music folder
        EXPECT_DOUBLE_EQ(trackOf(index, "c.mp3").lufs, -7);
        // Kept in the file once the background thread gets to it.
        reader.let("a.mp3");
        // A second asking shows that the background has moved past a.mp3; b.mp3 is then held until
        // the index ends.
        for (int i = 0; i < 1000 && reader.askedNow().size() < 2; ++i)
            std::this_thread::sleep_for(5ms);
    }
    FakeReader reader;
    const auto index = indexed(reader, kFour);
    EXPECT_FALSE(reader.askedNow().contains("c.mp3"));
    EXPECT_DOUBLE_EQ(trackOf(*index, "c.mp3").lufs, -7);
}

TEST_F(LoudnessIndexTest, AnAlbumIsTheSongsOfAFolderSharingItsName) {
    // Two songs of "X" in one folder (one twice as long), one of "Y" there, one "X" elsewhere,
    // and a folder whose album tags give the album's level.
    song("one/1.flac", "-10 -1 120 X");
    song("one/2.flac", "-20 -3 60 X");
    song("one/3.flac", "-30 -9 60 Y");
    song("two/1.flac", "-5 -0.1 60 X");
    song("three/1.flac", "-12 -2 60 Z -15");
    song("none.flac", "-12 -2 60");
    const QStringList names{"one/1.flac", "one/2.flac", "one/3.flac", "two/1.flac",
                            "three/1.flac", "none.flac"};
    FakeReader reader;
    reader.hold = {"2.flac"};
    LoudnessIndex index(cache.path(), reader.reader());
    index.update(music.path(), namesOf(names));
    reader.waitAsked("2.flac");
    EXPECT_FALSE(index.levelsOf(music.path(), "one/1.flac").album.known())
        << "not known while a song of its folder is not";
    reader.let("2.flac");
    ASSERT_TRUE(index.waitUntilKnown(10s));
    const LoudnessLevel x = index.levelsOf(music.path(), "one/2.flac").album;
    // Levels become energies, weighted by seconds: -10 is 0.1 and -20 is 0.01, so (12 + 0.6) / 180
    // = 0.07, or about -11.55 LUFS. A plain mean of the two levels would be -15.
    EXPECT_NEAR(x.lufs, 10 * std::log10((120 * 0.1 + 60 * 0.01) / 180), 1e-9);
    EXPECT_DOUBLE_EQ(x.peakDb, -1);
    EXPECT_DOUBLE_EQ(index.levelsOf(music.path(), "one/3.flac").album.lufs, -30);
    EXPECT_DOUBLE_EQ(index.levelsOf(music.path(), "two/1.flac").album.lufs, -5);
    // The level from the album's tags goes before the one worked out from its song, -12.
    EXPECT_DOUBLE_EQ(index.levelsOf(music.path(), "three/1.flac").album.lufs, -15);
    // Without an album name a song belongs to no album, not to one with an empty name.
    EXPECT_FALSE(index.levelsOf(music.path(), "none.flac").album.known());
}

// An unknown length is not a weight of 0: the first song of that case would then drop out and
// leave -20. Counted alike, the two give an energy of 0.055, about -12.6.
TEST(CombinedLoudness, EnergiesWeightedByLength) {
    using Songs = std::vector<std::pair<LoudnessLevel, double>>;
    const struct {
        const char* what;
        Songs songs;
        double lufs;
        double peak;
    } cases[] = {
        {"one song is itself", {{{-14, -1}, 200}}, -14, -1},
        {"alike, each counts as long as it is", {{{-10, -1}, 100}, {{-20, -2}, 300}},
         10 * std::log10((100 * 0.1 + 300 * 0.01) / 400), -1},
        {"lengths unknown: alike", {{{-10, -1}, 0}, {{-20, -5}, 300}},
         10 * std::log10((0.1 + 0.01) / 2), -1},
        {"a peak unknown: the album's too", {{{-10, nan}, 100}, {{-20, -2}, 100}},
         10 * std::log10((0.1 + 0.01) / 2), nan},
        {"a song unknown: the album too", {{{nan, nan}, 100}, {{-20, -2}, 100}}, nan, nan},
        {"none", {}, nan, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoudnessLevel got = library::combinedLoudness(c.songs);
        // Whether each side is NaN is compared first, as EXPECT_NEAR fails on NaN even when both
        // sides are.
        EXPECT_EQ(std::isnan(got.lufs), std::isnan(c.lufs));
        if (!std::isnan(c.lufs))
            EXPECT_NEAR(got.lufs, c.lufs, 1e-9);
        EXPECT_EQ(std::isnan(got.peakDb), std::isnan(c.peak));
        if (!std::isnan(c.peak))
            EXPECT_DOUBLE_EQ(got.peakDb, c.peak);
    }
}

TEST_F(LoudnessIndexTest, WithoutAFileTheLevelsStayInMemory) {
    song("a.mp3", "-10 -1 60");
    // The cache folder cannot be made: a file stands in its way.
    const QString blocked = cache.filePath("file");
    QFile(blocked).open(QIODevice::WriteOnly);
    FakeReader reader;
    LoudnessIndex index(blocked + "/quorvel", reader.reader());
    index.update(music.path(), namesOf({"a.mp3"}));
    ASSERT_TRUE(index.waitUntilKnown(10s));
    EXPECT_DOUBLE_EQ(trackOf(index, "a.mp3").lufs, -10);
}

} // namespace
