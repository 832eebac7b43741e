#pragma once

#include "library/songnames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace library {

// What the player was doing, kept between runs so that a restart picks up there: the song and
// its place, the queue, the pass or playlist that plays and the switches.
struct KeptState {
    enum class Pass { None, Folder, Playlist };

    QString folder; // the music folder it was kept for, absolute
    QString song;   // the open song, relative to the folder; "" when none plays or is paused
    bool paused = false;
    double position = 0; // seconds into the song
    QStringList queue;   // song names, the first to play first

    Pass pass = Pass::None;
    QString playlist;         // the playlist's name, for Pass::Playlist
    QStringList passSongs;    // the playlist's songs, for Pass::Playlist
    std::vector<int> order;   // the pass's positions in playing order
    int step = 0;             // the place in `order` of the pass's song that plays
    bool queuedPlays = false; // a queued song plays between two of the pass's
    // For Pass::Folder, the listing the positions are of (listingFingerprint); a folder listed
    // differently since makes the order meaningless.
    std::uint64_t listing = 0;

    bool shuffle = false;
    bool playlistRepeats = true;
    bool repeat = false; // ".rep": the song repeats without end
    bool mute = false;
    bool listen = false; // listen along was on

    bool operator==(const KeptState&) const = default;
    // Whether there is anything to pick up beyond the switches.
    bool holdsPlayback() const { return !song.isEmpty() || !queue.isEmpty() || pass != Pass::None; }
};

// The file's version; a file of a higher one is from a newer program.
inline constexpr int kKeptStateVersion = 1;

// The state as the file holds it: UTF-8 lines "key=value" under a version line, names escaped so
// that each stays on one line, and a last line with a checksum of all before it.
QByteArray keptStateBytes(const KeptState& state);

struct KeptStateRead {
    std::optional<KeptState> state;
    QString problem; // why there is no state: damaged, truncated, from a newer version
};
// The state in the bytes; a file that is not whole and sound gives no state and the reason.
KeptStateRead readKeptState(const QByteArray& bytes);

// A stable fingerprint of a listing of song names (the same names in the same order give the
// same number in every run).
std::uint64_t listingFingerprint(const SongNames& names);
// The same kind of number for any bytes.
std::uint64_t stableHash(QByteArrayView bytes);

} // namespace library
