// ".norm", ".xnorm", ".norm?", the kept mode, and the next song read ahead.

#include "commandfixture.h"

#include "commands/indexedloudness.h"
#include "commands/songpass.h"
#include "library/loudnessindex.h"

#include <condition_variable>
#include <mutex>

namespace {

using player::LoudnessMode;

// Section and key under which the chosen mode is kept; the target level sits beside it under its
// own key.
const QString kSound = QStringLiteral("sound");
const QString kMode = QStringLiteral("loudness");

// A bare ".norm" turns levelling on by track when it was off and otherwise stays with the mode in
// use. Case and a trailing space do not matter, while an unknown word, "off" among them, only
// brings the usage line: nothing is set and nothing is written.
TEST_F(CommandTest, NormChoosesTheModeAndKeepsIt) {
    const struct {
        const char* line;
        LoudnessMode before;
        const char* reply;
        const char* call;   // "" for none
        const char* kept;   // "" for nothing written
    } cases[] = {
        {".norm", LoudnessMode::Off, "loudness levelled: track, to -18 LUFS", "loudness track -18",
         "track"},
        {".norm album", LoudnessMode::Off, "loudness levelled: album, to -18 LUFS",
         "loudness album -18", "album"},
        {".norm", LoudnessMode::Album, "loudness levelled: album, to -18 LUFS",
         "loudness album -18", "album"},
        {".norm Track ", LoudnessMode::Album, "loudness levelled: track, to -18 LUFS",
         "loudness track -18", "track"},
        {".xnorm", LoudnessMode::Track, "loudness as recorded", "loudness off -18", "off"},
        {".norm off", LoudnessMode::Track, "[type '.norm', '.norm track' or '.norm album']", "",
         ""},
        {".norm loud", LoudnessMode::Track, "[type '.norm', '.norm track' or '.norm album']", "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The mode before the line comes from the player's own status, so it has to be put there
        // for each case.
        player.loudnessStatus.settings = {c.before, -18};
        // Both logs are emptied so that a case sees nothing of the one before; the last two cases
        // expect them to stay empty.
        player.loudnessCalls.clear();
        settings.writes.clear();
        type(QString::fromUtf8(c.line));
        EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(c.reply))});
        // An empty literal begins with the terminating zero, so *c.call is false when no call is
        // expected.
        EXPECT_EQ(player.loudnessCalls, *c.call ? QStringList{QString::fromUtf8(c.call)} : QStringList());
        if (*c.kept)
            EXPECT_EQ(settings.writes,
                      (QList<library::MemorySettings::Write>{{kSound, kMode, c.kept}}));
        else
            EXPECT_TRUE(settings.writes.isEmpty());
    }
}

// The line is built from the player's status alone. In album mode the album's level takes the
// place of the song's, and a peak that is not a number is left out.
TEST_F(CommandTest, NormQueryTellsTheModeAndTheSong) {
    // -9.25 is exact in binary, so it tests rounding of a half: it is shown as -9.3. To a target
    // of -23 it needs -23 + 9.25 = -13.75, shown as -13.8.
    const player::Level measured{-9.25, -0.4};
    const struct {
        const char* what;
        player::LoudnessStatus status;
        bool playing;
        const char* reply;
    } cases[] = {
        {"nothing plays", {{LoudnessMode::Track, -18}, {}, 0, false}, false,
         "loudness: track, to -18 LUFS"},
        {"off", {{LoudnessMode::Off, -18}, {measured, {}}, 0, false}, true,
         "loudness: off · [Song] -9.3 LUFS, peak -0.4 dBTP, gain +0.0 dB"},
        {"a known song", {{LoudnessMode::Track, -23}, {measured, {}}, -13.75, false}, true,
         "loudness: track, to -23 LUFS · [Song] -9.3 LUFS, peak -0.4 dBTP, gain -13.8 dB"},
        {"its album's level in album mode",
         {{LoudnessMode::Album, -18}, {measured, {-12, nan("")}}, -6, false}, true,
         "loudness: album, to -18 LUFS · [Song] album -12.0 LUFS, gain -6.0 dB"},
        {"being measured", {{LoudnessMode::Track, -18}, {}, 0, true}, true,
         "loudness: track, to -18 LUFS · [Song] being measured, gain +0.0 dB"},
        {"not known", {{LoudnessMode::Track, -18}, {}, 2, false}, true,
         "loudness: track, to -18 LUFS · [Song] not known, gain +2.0 dB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty file name together with PlayState::None is how the player looks with nothing
        // playing; the reply then ends after the target.
        player.file = c.playing ? path(QStringLiteral("Song.mp3")) : QString();
        player.playState = c.playing ? player::PlayState::Playing : player::PlayState::None;
        player.loudnessStatus = c.status;
        type(QStringLiteral(".norm?"));
        EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(c.reply))});
    }
}

// Mode and target are read leniently: case and surrounding spaces are ignored, and fractions are
// kept. What is missing, unreadable or out of range, such as -60, gives way to the default, track
// at -18.
TEST(KeptLoudness, ReadFromTheSoundSection) {
    const struct {
        const char* mode;
        const char* target;
        player::LoudnessSettings kept;
    } cases[] = {
        {"", "", {LoudnessMode::Track, -18}},
        {"ALBUM", "-23", {LoudnessMode::Album, -23}},
        {"off", " -14.5 ", {LoudnessMode::Off, -14.5}},
        {"loud", "-3", {LoudnessMode::Track, -18}},
        {"track", "quiet", {LoudnessMode::Track, -18}},
        {"track", "-60", {LoudnessMode::Track, -18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        library::MemorySettings settings;
        settings.preset(kSound, kMode, QString::fromUtf8(c.mode));
        settings.preset(kSound, QStringLiteral("target"), QString::fromUtf8(c.target));
        EXPECT_EQ(commands::KeptLoudness(settings), c.kept);
    }
}

// A reader that holds every song but those let go, noting what it was asked.
struct HeldReader {
    // The returned function keeps a pointer to this object and runs on the index's thread, so the
    // reader has to outlive the index it was given to.
    library::LoudnessReader reader() {
        return [this](const QString& path, const std::atomic<bool>& cancel) {
            std::unique_lock lock(mutex);
            // Noted under the lock and before the wait, so that a test learns of the request while
            // the song is still being held.
            asked << QFileInfo(path).fileName();
            changed.notify_all();
            // A cut short is not told by a notice: looked at now and then.
            while (!cancel && !free)
                changed.wait_for(lock, std::chrono::milliseconds(5));
            return library::SongLoudnessFacts{};
        };
    }
    // Waits up to ten seconds and returns false if the name was not asked for by then. The
    // condition is looked at first, so a request made earlier counts too.
    bool wasAsked(const QString& name) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return asked.contains(name); });
    }
    // Guards the list of names, which the index's reading and the test both touch; wait_for lets
    // go of it while waiting.
    std::mutex mutex;
    std::condition_variable changed;
    QStringList asked;
    bool free = false;
};

class AheadTest : public CommandTest {
  protected:
    void SetUp() override {
        cache = std::make_unique<QTemporaryDir>();
        // The index and the pointer to it have to be in place before the base fixture sets itself
        // up.
        index = std::make_unique<library::LoudnessIndex>(cache->path(), held.reader());
        loudnessIndex = index.get();
        CommandTest::SetUp();
        addSongs({"Alpha.mp3", "Bravo.mp3", "Charlie.mp3", "Delta.mp3"});
        // The background is busy with the first song until the end.
        ASSERT_TRUE(held.wasAsked("Alpha.mp3"));
    }
    // The reverse of SetUp: the base fixture, which was given the index, is taken down while the
    // index still exists.
    void TearDown() override {
        CommandTest::TearDown();
        index.reset();
    }
    void settle() { QCoreApplication::processEvents(); }

    std::unique_ptr<QTemporaryDir> cache;
    // Declared before the index so that it is destroyed after it; the index's reader points here.
    HeldReader held;
    std::unique_ptr<library::LoudnessIndex> index;
};

// In list order Charlie follows Bravo, but the queue puts Delta next. Alpha is still being held,
// so a request for Delta shows that it did not wait for the background reading to get there.
TEST_F(AheadTest, TheQueuedSongIsReadAhead) {
    type(".play Bravo");
    type(".q Delta");
    // Lets queued events run, so that work posted by the two commands is done before looking.
    settle();
    EXPECT_TRUE(held.wasAsked("Delta.mp3"));
    EXPECT_FALSE(held.asked.contains("Charlie.mp3"));
}

// follow() starts with the first song, so B is upcoming. Two ends lead to C, the last, after which
// repeating gives A and not repeating gives an empty name.
TEST_F(CommandTest, APassTellsItsNextSong) {
    addSongs({"A.mp3", "B.mp3", "C.mp3"});
    commands::Playback playback(player, File1, roomPort);
    commands::SongPass pass(player, playback, roomPort);
    EXPECT_EQ(pass.upcoming(), "");
    ASSERT_TRUE(pass.follow(QStringList{"A.mp3", "B.mp3", "C.mp3"}));
    EXPECT_EQ(pass.upcoming(), "B.mp3");
    pass.songEnded();
    pass.songEnded();
    EXPECT_EQ(pass.upcoming(), "A.mp3") << "a repeating pass starts over";
    pass.setRepeatFollowed(false);
    EXPECT_EQ(pass.upcoming(), "");
    pass.setRepeatFollowed(true);
    // C is still the last song here. With repeat on and shuffle on another pass will come, but its
    // first song cannot be named, hence the empty answer.
    pass.setShuffle(true);
    EXPECT_EQ(pass.upcoming(), "") << "the next pass's order is not drawn yet";
}

} // namespace
