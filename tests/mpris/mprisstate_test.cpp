/*
 * Checks the functions that translate between the player's state and the MPRIS values a desktop
 * panel reads and sets. They are called with plain values and no bus connection. One direction
 * turns play state, volume, loop settings and song data into strings, numbers and a metadata map;
 * the other turns the panel's wishes into chat commands such as ".vol 50". The tests before the
 * last walk tables of cases, and the metadata test builds its paths in a temporary folder.
 */
#include "mpris/mprisstate.h"

#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

using player::PlayState;

TEST(MprisState, StatusAndPlayPause) {
    struct Case {
        PlayState state;
        const char* status;
        const char* playPause;
    };
    // Only Playing is answered with ".pause". None shares the status "Stopped" with the Stopped
    // state.
    const Case cases[] = {
        {PlayState::None, "Stopped", ".resume"},
        {PlayState::Playing, "Playing", ".pause"},
        {PlayState::Paused, "Paused", ".resume"},
        {PlayState::Stopped, "Stopped", ".resume"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mpris::playbackStatus(c.state), c.status);
        EXPECT_EQ(mpris::playPauseCommand(c.state), c.playPause);
    }
}

// The panel's 0.0-1.0 against the player's p x 25 - 2500, both ways.
TEST(MprisState, Volume) {
    struct ToPanel {
        int hundredthsDb;
        double volume;
    };
    // The panel's value is (h + 2500) / 25 percent as a fraction: -1250 gives 50, so 0.5. -2625
    // would give -5, so it must be held at 0.0.
    const ToPanel toPanel[] = {{0, 1.0}, {-1250, 0.5}, {-2500, 0.0}, {-2625, 0.0}, {-10000, 0.0}};
    for (const ToPanel& c : toPanel)
        EXPECT_DOUBLE_EQ(mpris::volumeFromPlayer(c.hundredthsDb), c.volume) << c.hundredthsDb;

    struct ToCommand {
        double volume;
        const char* command;
    };
    // The command carries a whole percent held between 0 and 100: 1.7 and infinity end at 100,
    // -0.2 at 0. NaN cannot be placed in that range and gives an empty command.
    const ToCommand toCommand[] = {
        {0.5, ".vol 50"},
        {1.0, ".vol 100"},
        {0.0, ".vol 0"},
        {0.333, ".vol 33"},
        {1.7, ".vol 100"},
        {-0.2, ".vol 0"},
        {0.125, ".vol 12"}, // halves to even
        {std::numeric_limits<double>::infinity(), ".vol 100"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const ToCommand& c : toCommand)
        EXPECT_EQ(mpris::volumeCommand(c.volume), c.command) << c.volume;
}

// The panel's seeks and loop setting as the chat commands that carry them out.
TEST(MprisState, SeekAndLoopCommands) {
    struct Seek {
        qlonglong micros;
        const char* offset;
        const char* position;
    };
    // The same microseconds are read as a signed offset and as an absolute position. 95250000 is
    // 95.25 s, hence "+95.25" and 1:35.25; minutes run on past 59, as 125:45 shows. A negative
    // position becomes 0:00, while an offset keeps its sign even where -1 rounds to "-0".
    const Seek seeks[] = {
        {30000000, ".seek +30", ".seek 0:30"},
        {-5000000, ".seek -5", ".seek 0:00"},
        {0, ".seek +0", ".seek 0:00"},
        {1500000, ".seek +1.5", ".seek 0:01.5"},
        {95250000, ".seek +95.25", ".seek 1:35.25"},
        {7545000000LL, ".seek +7545", ".seek 125:45"},
        {-1, ".seek -0", ".seek 0:00"},
    };
    for (const Seek& s : seeks) {
        EXPECT_EQ(mpris::seekCommand(s.micros), QString::fromUtf8(s.offset)) << s.micros;
        EXPECT_EQ(mpris::positionCommand(s.micros), QString::fromUtf8(s.position)) << s.micros;
    }
}

TEST(MprisState, LoopStatusAndTheCommandsThatSetIt) {
    struct Loop {
        int playCount;
        bool playlistRepeats;
        const char* status;
    };
    // A play count of 0 reads as "Track" and outranks the playlist flag. With the other counts
    // here, 1 and 3, the flag alone decides.
    for (const Loop& l : {Loop{0, false, "Track"}, Loop{0, true, "Track"}, Loop{1, true, "Playlist"},
                          Loop{1, false, "None"}, Loop{3, false, "None"}})
        EXPECT_EQ(mpris::loopStatus(l.playCount, l.playlistRepeats), l.status)
            << l.playCount << l.playlistRepeats;

    struct Wanted {
        const char* status;
        int playCount;
        bool playlistRepeats;
        QStringList commands; // only what changes something
    };
    // Lists are compared in order, so ".xrep" must come before the playlist command. "Track"
    // depends on the count alone, so going there from 1 and true leaves the playlist flag
    // untouched.
    const Wanted wanted[] = {
        {"Track", 1, true, {".rep"}},
        {"Track", 0, false, {}},
        {"Playlist", 0, false, {".xrep", ".plrep"}},
        {"Playlist", 1, false, {".plrep"}},
        {"Playlist", 1, true, {}},
        {"None", 0, true, {".xrep", ".xplrep"}},
        {"None", 1, true, {".xplrep"}},
        {"None", 1, false, {}},
        // Not a loop status: nothing runs.
        {"track", 1, true, {}},
        {"", 0, true, {}},
    };
    for (const Wanted& w : wanted)
        EXPECT_EQ(mpris::loopCommands(QString::fromUtf8(w.status), w.playCount, w.playlistRepeats),
                  w.commands)
            << w.status << " " << w.playCount << " " << w.playlistRepeats;
}

TEST(MprisState, MetadataOfASong) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("My Music"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The spaces and the "#" test the URL's escaping, since a bare "#" would start a fragment; the
    // capital ending tests that it is still cut from the title.
    QFile song(folder + QStringLiteral("/Love Song #1.MP3"));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.close();

    // The song commands join folder and name with "\".
    const QString opened = folder + QStringLiteral("\\Love Song #1.MP3");
    // The length goes in as seconds and comes out in microseconds, 215.72 as 215720000; the last
    // number ends the track's object path.
    const QVariantMap meta = mpris::metadata(opened, 215.72, 3);
    EXPECT_EQ(meta.value("xesam:title").toString(), "Love Song #1");
    EXPECT_FALSE(meta.contains("xesam:artist"));
    EXPECT_FALSE(meta.contains("xesam:album"));
    EXPECT_EQ(meta.value("xesam:url").toString(),
              "file://" + QString::fromLatin1(QUrl::toPercentEncoding(folder, "/")) +
                  "/Love%20Song%20%231.MP3");
    EXPECT_EQ(meta.value("mpris:length").toLongLong(), 215720000);
    EXPECT_EQ(meta.value("mpris:trackid").value<QDBusObjectPath>().path(),
              "/org/example/quorvel/Track/3");

    // A song in a subfolder, with tags: theirs win; a missing one is left out.
    ASSERT_TRUE(QDir().mkpath(folder + "/Abba/Gold"));
    // Only the folder exists here, not the song, so the title and artist can come only from the
    // tags passed in.
    const QVariantMap tagged = mpris::metadata(folder + "/Abba/Gold/01.mp3", 1, 4,
                                               player::SongTags{"Dancing Queen", "ABBA", ""});
    EXPECT_EQ(tagged.value("xesam:title").toString(), "Dancing Queen");
    EXPECT_EQ(tagged.value("xesam:artist").toStringList(), QStringList{"ABBA"});
    EXPECT_FALSE(tagged.contains("xesam:album"));
    const QVariantMap untagged =
        mpris::metadata(folder + "/Abba/Gold/01 Dancing Queen.mp3", 1, 5, player::SongTags{"", "", "Gold"});
    EXPECT_EQ(untagged.value("xesam:title").toString(), "01 Dancing Queen");
    EXPECT_EQ(untagged.value("xesam:album").toString(), "Gold");
    EXPECT_FALSE(untagged.contains("xesam:trackNumber"));
    EXPECT_FALSE(untagged.contains("mpris:artUrl"));

    // Any kind of song: its ending goes from the name; a track number and a cover show.
    const QVariantMap flac =
        mpris::metadata(folder + "/Abba/Gold/02 Waterloo.Flac", 1, 6, player::SongTags{"", "", "", 2},
                        "file:///cache/covers/ab.jpg");
    EXPECT_EQ(flac.value("xesam:title").toString(), "02 Waterloo");
    EXPECT_EQ(flac.value("xesam:trackNumber").toInt(), 2);
    EXPECT_EQ(flac.value("mpris:artUrl").toString(), "file:///cache/covers/ab.jpg");
    // Just the last ending is cut, and only if it is a known kind of song, so "a.ogg.txt" stays
    // whole.
    EXPECT_EQ(mpris::songTitle("/m/a.mp3.opus"), "a.mp3");
    EXPECT_EQ(mpris::songTitle("/m/a.ogg.txt"), "a.ogg.txt");

    // Without a song the map holds nothing but the track id, which takes the NoTrack path; even
    // the zero length is left out.
    const QVariantMap none = mpris::metadata(QString(), 0, 0);
    EXPECT_EQ(none.keys(), QStringList{"mpris:trackid"});
    EXPECT_EQ(none.value("mpris:trackid").value<QDBusObjectPath>().path(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");
}

} // namespace
