// What plays kept across a restart: picked up at start, written when it changes and on the
// clock while a song plays, never at rest.
#include "commandfixture.h"

#include "commands/commandcontext.h"
#include "commands/statekeeper.h"
#include "library/keptstate.h"
#include "library/memorystatestore.h"
#include "library/statefile.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

namespace {

using library::KeptState;

using MemoryStore = library::MemoryStateStore;

// Runs the event loop for real time, as the program does between events.
void runFor(int ms) {
    // Real time, unlike the scripted time of the commands' waits: the keeper's writes are timed by
    // the event loop and would not come if only the scripted clock moved.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

class StateKeeperTest : public FiveSongTest {
  protected:
    void SetUp() override {
        FiveSongTest::SetUp();
        auto owned = std::make_unique<MemoryStore>();
        // Taken before the move, which hands the store to the commands. The pointer is borrowed
        // and must not be used once they are gone.
        store = owned.get();
        // The pacing is a few tens of milliseconds, so that the tests can wait for writes in real
        // time. Reports are collected apart from the lines said in the room.
        commands->KeepState(
            std::move(owned), [this](const QString& message) { reports << message; },
            commands::WritePacing{10, 40});
    }

    KeptState keptHere() const {
        KeptState s;
        // The folder must equal the one in use, or the pick-up refuses the state.
        s.folder = QDir::cleanPath(songs.path());
        return s;
    }
    // Sets the bytes directly instead of saving, so `saves` counts just the keeper's own writes.
    void keep(const KeptState& s) { store->bytes = library::keptStateBytes(s); }
    void pickUp() {
        commands->PickUpKeptState();
        // Lets what the pick-up left to the event loop run before the test looks at the player.
        QCoreApplication::processEvents();
    }

    MemoryStore* store = nullptr;
    QStringList reports;
};

struct SongCase {
    const char* name;
    bool paused;
    const char* line;
    player::PlayState state;
};

class StateKeeperSongTest : public StateKeeperTest,
                            public ::testing::WithParamInterface<SongCase> {};

TEST_P(StateKeeperSongTest, TheSongGoesOnWhereItWasThenTheQueue) {
    const SongCase& c = GetParam();
    player.durationValue = 60;
    KeptState s = keptHere();
    s.song = QStringLiteral("Charlie.mp3");
    s.paused = c.paused;
    s.position = 20.4;
    s.queue = {QStringLiteral("Delta Dawn.mp3"), QStringLiteral("Alpha.mp3")};
    keep(s);
    pickUp();
    EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(c.line))});
    EXPECT_EQ(player.file, path(QStringLiteral("Charlie.mp3")));
    EXPECT_EQ(player.playState, c.state);
    // The reply shows whole seconds, 00:20, but the seek keeps the fraction.
    EXPECT_DOUBLE_EQ(player.positionValue, 20.4);
    // Paused before the seek, so that no sound comes from the start.
    if (c.paused)
        EXPECT_LT(player.calls.indexOf(QStringLiteral("pause")),
                  player.calls.indexOf(QStringLiteral("seek 20.4")));
    // The end of the song is handled through the event loop. Delta Dawn then leaves the queue to
    // play, so Alpha moves up to number 1.
    player.finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(player.file, path(QStringLiteral("Delta Dawn.mp3")));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("playing [Delta Dawn]"))});
    type(QStringLiteral(".q?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("1) [Alpha]"))});
    EXPECT_TRUE(reports.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    PlayingOrPaused, StateKeeperSongTest,
    ::testing::Values(SongCase{"playing", false, "picked up [Charlie] at 00:20, 2 in queue",
                               player::PlayState::Playing},
                      SongCase{"paused", true, "picked up [Charlie] at 00:20, paused, 2 in queue",
                               player::PlayState::Paused}),
    [](const ::testing::TestParamInfo<SongCase>& info) { return std::string(info.param.name); });

TEST_F(StateKeeperTest, SongsGoneFromTheFolderAreSkippedAndCounted) {
    KeptState s = keptHere();
    s.song = QStringLiteral("Gone.mp3");
    s.position = 30;
    s.queue = {QStringLiteral("Also Gone.mp3"), QStringLiteral("Bravo.mp3"),
               QStringLiteral("Alpha.mp3")};
    keep(s);
    // The kept song and one queue entry are missing, which makes two gone; Bravo is still counted
    // in the queue here, though it leaves it to play at once.
    pickUp();
    // The queue goes on in the gone song's place.
    EXPECT_EQ(said(), (QStringList{reply(QStringLiteral("picked up 2 in queue, 2 songs gone")),
                                   reply(QStringLiteral("playing [Bravo]"))}));
    EXPECT_EQ(player.file, path(QStringLiteral("Bravo.mp3")));
    type(QStringLiteral(".q?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("1) [Alpha]"))});
}

TEST_F(StateKeeperTest, TheSwitchesComeBack) {
    KeptState s = keptHere();
    s.repeat = true;
    s.mute = true;
    s.shuffle = true;
    s.playlistRepeats = false;
    keep(s);
    pickUp();
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral(
                          "picked up repeat, muted, shuffle, playlist repeat off"))});
    // A count of 0 is how the player is told to repeat. No song was kept, so the switches come
    // back without anything being opened.
    EXPECT_EQ(player.count, 0);
    EXPECT_TRUE(player.muted);
    EXPECT_TRUE(commands->shuffle());
    EXPECT_FALSE(commands->playlistRepeats());
    EXPECT_EQ(player.playState, player::PlayState::None);
}

TEST_F(StateKeeperTest, APlaylistGoesOnAfterTheSong) {
    player.durationValue = 60;
    KeptState s = keptHere();
    s.song = QStringLiteral("Alpha.mp3");
    s.position = 5;
    s.pass = KeptState::Pass::Playlist;
    s.playlist = QStringLiteral("Mix.m3u");
    s.passSongs = {QStringLiteral("Bravo.mp3"), QStringLiteral("Alpha.mp3"),
                   QStringLiteral("Gone.mp3"), QStringLiteral("Charlie.mp3")};
    // The order holds positions in passSongs, and step 1 is Alpha, the song picked up. Gone keeps
    // its place in the list, so the positions stay right: after Alpha comes step 2, which does not
    // open, then step 3, Charlie, and then the pass begins again with Bravo.
    s.order = {0, 1, 2, 3};
    s.step = 1;
    keep(s);
    // The fake player opens paths that do not exist, so the missing file has to be refused by
    // hand.
    player.refused << path(QStringLiteral("Gone.mp3"));
    pickUp();
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral(
                          "picked up [Alpha] at 00:05, playlist [Mix.m3u], 1 song gone"))});
    player.finish();
    QCoreApplication::processEvents();
    // The gone song is passed over as the pass passes over any song that does not open.
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("playing [ Charlie.mp3 ]"))});
    player.finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("playing [ Bravo.mp3 ]"))});
}

TEST_F(StateKeeperTest, NothingIsPickedUpFromAnotherFolder) {
    KeptState s = keptHere();
    s.folder = QStringLiteral("/somewhere/else");
    s.song = QStringLiteral("Alpha.mp3");
    s.queue = {QStringLiteral("Bravo.mp3")};
    keep(s);
    pickUp();
    // The mismatch goes to the reports and not to the room, and neither the song nor the queue is
    // taken over, although both names exist in this folder too.
    EXPECT_TRUE(said().isEmpty());
    EXPECT_EQ(player.playState, player::PlayState::None);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains(QLatin1String("/somewhere/else")))
        << reports.first().toStdString();
    EXPECT_TRUE(reports.first().contains(QLatin1String("not picked up")));
    // The next change keeps this folder's state in its place.
    type(QStringLiteral(".q bravo"));
    runFor(60);
    EXPECT_EQ(store->kept().folder, QDir::cleanPath(songs.path()));
}

TEST_F(StateKeeperTest, AFileThatCannotBeUsedIsSaidOnceAndTheStartIsClean) {
    store->problem = QStringLiteral("damaged (checksum)");
    pickUp();
    EXPECT_TRUE(said().isEmpty());
    EXPECT_EQ(player.playState, player::PlayState::None);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first(), QStringLiteral("kept state /state/state-1 damaged (checksum); set "
                                              "aside as /state/state-1.damaged, starting afresh"));
    // Just the kept state is set aside and begun afresh.
    EXPECT_TRUE(settings.writes.isEmpty()) << "the settings are not touched";
}

TEST_F(StateKeeperTest, NothingIsWrittenBeforeThePickUp) {
    KeptState s = keptHere();
    s.queue = {QStringLiteral("Bravo.mp3")};
    keep(s);
    // Lines said during the start-up announcement.
    type(QStringLiteral(".q alpha"));
    type(QStringLiteral(".rep"));
    // Much longer than the pacing, so a write for the two changes would have come by now. It would
    // have replaced the kept queue before anyone had read it.
    runFor(100);
    EXPECT_EQ(store->saves, 0);
    EXPECT_EQ(store->kept(), s);
}

TEST_F(StateKeeperTest, WrittenWhenItChangesOnTheClockWhilePlayingAndNeverAtRest) {
    pickUp();
    ASSERT_EQ(store->saves, 0) << "nothing kept, nothing changed";
    // A burst of changes is one write.
    type(QStringLiteral(".shuffle"));
    type(QStringLiteral(".rep"));
    type(QStringLiteral(".mute"));
    // Long enough for the write that follows a change, but short of the 40 ms in the pacing.
    runFor(25);
    EXPECT_EQ(store->saves, 1);
    EXPECT_TRUE(store->kept().shuffle);
    EXPECT_TRUE(store->kept().repeat);
    EXPECT_TRUE(store->kept().mute);
    // A command that changes nothing writes nothing.
    type(QStringLiteral(".help"));
    runFor(60);
    EXPECT_EQ(store->saves, 1);

    // While a song plays its place is written on the clock.
    type(QStringLiteral(".q bravo"));
    player.positionValue = 12.5;
    runFor(200);
    // A write each 40 ms gives about five in 200 ms, besides those for the change itself. The
    // bounds are wide because real timers drift.
    EXPECT_GE(store->saves, 3);
    EXPECT_LE(store->saves, 8);
    EXPECT_EQ(store->kept().song, QStringLiteral("Bravo.mp3"));
    EXPECT_DOUBLE_EQ(store->kept().position, 12.5);

    // Paused from the window, without a command: seen on the clock, then at rest.
    player.pause();
    runFor(60);
    EXPECT_TRUE(store->kept().paused);
    const int paused = store->saves;
    // Several times the clock's interval: a paused song does not move, so there is nothing new to
    // write.
    runFor(300);
    EXPECT_EQ(store->saves, paused) << "written at rest";

    type(QStringLiteral(".stop"));
    runFor(60);
    EXPECT_EQ(store->kept().song, QString());
    const int stopped = store->saves;
    runFor(300);
    EXPECT_EQ(store->saves, stopped) << "written at rest";
}

TEST_F(StateKeeperTest, KeptNowAtTheEnd) {
    pickUp();
    type(QStringLiteral(".q charlie"));
    player.positionValue = 41;
    // Writes before it returns. No events have run since the ".q", so the one save counted is this
    // one, and it already has the position set just above.
    commands->KeepStateNow();
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(store->kept().song, QStringLiteral("Charlie.mp3"));
    EXPECT_DOUBLE_EQ(store->kept().position, 41);
}

TEST_F(StateKeeperTest, AFailingWriteIsSaidOnceUntilItWorksAgain) {
    pickUp();
    store->failing = true;
    type(QStringLiteral(".mute"));
    runFor(30);
    type(QStringLiteral(".xmute"));
    runFor(30);
    // Failed attempts count as saves too: two were made, but the same failure is reported once.
    EXPECT_EQ(store->saves, 2);
    EXPECT_EQ(reports, QStringList{QStringLiteral(
                           "state not kept in /state/state-1: No space left on device")});
    store->failing = false;
    type(QStringLiteral(".mute"));
    runFor(30);
    EXPECT_EQ(reports.size(), 2);
    // The empty message tells the receiver that the trouble is over and an earlier one can be
    // cleared.
    EXPECT_EQ(reports.last(), QString());
}

TEST_F(StateKeeperTest, ThePassIsKeptWithItsOrder) {
    player.durationValue = 10;
    type(QStringLiteral(".shuffle"));
    random.values = {0.9f, 0.1f, 0.5f, 0.3f};
    // Runs inside the wait of ".pa", while the pass is under way on its first song, so step 0 is
    // kept. The StopScript a second later is the way out of the loop.
    time.at(time.now + 1, [this] { commands->KeepStateNow(); });
    time.at(time.now + 2, [] { throw StopScript{}; });
    // Must come before ".pa", since nothing is written until the pick-up is done.
    pickUp();
    EXPECT_THROW(type(QStringLiteral(".pa")), StopScript);
    const KeptState kept = store->kept();
    EXPECT_EQ(kept.pass, KeptState::Pass::Folder);
    EXPECT_TRUE(kept.shuffle);
    ASSERT_EQ(kept.order.size(), 5u);
    EXPECT_EQ(kept.step, 0);
    // The order holds positions in the folder's list, so its first entry must name the song that
    // is playing.
    EXPECT_EQ(kept.song, File1.fileName(kept.order.front()));
    // The fingerprint of the list is kept with the order, because the positions mean something
    // only for the same listing.
    EXPECT_NE(kept.listing, 0u);
}

// A folder pass taken up without the program: its loop waits through the rest of the song.
class FolderPassPickUp : public FiveSongTest {
  protected:
    void SetUp() override {
        FiveSongTest::SetUp();
        context = std::make_unique<commands::CommandContext>(commands::CommandDeps{
            player, File1, settings, form, end, roomPort, QString(), nullptr});
        auto owned = std::make_unique<MemoryStore>();
        store = owned.get();
        keeper = std::make_unique<commands::StateKeeper>(*context, std::move(owned), nullptr);
    }
    void TearDown() override {
        // The keeper was built over the context, so it goes first.
        keeper.reset();
        context.reset();
        FiveSongTest::TearDown();
    }

    // A folder pass kept with its song at `position` seconds.
    void keepFolderPass(const QString& song, double position, std::vector<int> order,
                        std::uint64_t listing, bool shuffle) {
        KeptState s;
        s.folder = QDir::cleanPath(songs.path());
        s.song = song;
        s.position = position;
        s.pass = KeptState::Pass::Folder;
        s.shuffle = shuffle;
        s.order = std::move(order);
        // Left to the caller, so that a test can keep a fingerprint that does not fit the folder.
        s.listing = listing;
        store->bytes = library::keptStateBytes(s);
    }

    std::unique_ptr<commands::CommandContext> context;
    std::unique_ptr<commands::StateKeeper> keeper;
    MemoryStore* store = nullptr;
};

TEST_F(FolderPassPickUp, TheShuffledOrderGoesOnAfterTheRestOfTheSong) {
    player.durationValue = 30;
    keepFolderPass(QStringLiteral("Delta Blues.mp3"), 20, {3, 1, 4, 0, 2},
                   library::listingFingerprint(File1.songNames()), true);
    const double start = time.now;
    std::vector<std::pair<double, QString>> opened;
    // Called while the scripted time passes. It notes when the player's file changes and ends the
    // endless pass at the third song.
    time.onPump = [&] {
        if (opened.empty() || opened.back().second != player.file)
            opened.emplace_back(time.now - start, player.file);
        if (opened.size() == 3)
            throw StopScript{};
    };
    // The pick-up runs the pass itself and does not return while songs go on, so the exception is
    // the expected end.
    EXPECT_THROW(keeper->pickUp(), StopScript);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].second, path(QStringLiteral("Delta Blues.mp3")));
    // The 10 s left of the song, then the kept order: 4 s and 30 s for each song after.
    EXPECT_NEAR(opened[1].first, 10, 0.2);
    EXPECT_EQ(opened[1].second, path(QStringLiteral("Bravo.mp3")));
    // 10 s for the rest of the first song, then 4 s and 30 s for Bravo, makes 44 s.
    EXPECT_NEAR(opened[2].first, 44, 0.2);
    EXPECT_EQ(opened[2].second, path(QStringLiteral("Delta Dawn.mp3")));
    EXPECT_TRUE(context->pass.shuffle());
}

TEST_F(FolderPassPickUp, AFolderListedOtherwiseSinceStartsANewPassAfterTheSong) {
    player.durationValue = 30;
    keepFolderPass(QStringLiteral("Alpha.mp3"), 29, {4, 3, 2, 1, 0}, 12345 /* not this listing */,
                   false);
    // Counts the open calls instead of watching the file, because the same song is opened twice
    // and the file would not seem to change.
    const auto opened = [this] { return player.calls.filter(QRegularExpression("^open ")); };
    time.onPump = [&] {
        if (opened().size() == 2)
            throw StopScript{};
    };
    EXPECT_THROW(keeper->pickUp(), StopScript);
    // A new pass in list order after the song, not the kept positions of another listing.
    EXPECT_EQ(opened(), (QStringList{QStringLiteral("open ") + path(QStringLiteral("Alpha.mp3")),
                                     QStringLiteral("open ") + path(QStringLiteral("Alpha.mp3"))}));
    EXPECT_EQ(context->pass.order(), (std::vector<int>{0, 1, 2, 3, 4}));
}

} // namespace
