#pragma once

#include "library/songnames.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace library {

// A loudness in LUFS and a true peak in dBTP; NaN where not known.
struct LoudnessLevel {
    double lufs = std::numeric_limits<double>::quiet_NaN();
    double peakDb = std::numeric_limits<double>::quiet_NaN();

    bool known() const { return std::isfinite(lufs); }
};

// What is learnt of one song: its level (from its tags or measured), its album's level where
// its tags give one, its length in seconds where measured (0 otherwise) and its album's name.
struct SongLoudnessFacts {
    LoudnessLevel track;
    LoudnessLevel album;
    double seconds = 0;
    QString albumName;
};

// A song's level and its album's, as the player asks for them.
struct SongLevels {
    LoudnessLevel track;
    LoudnessLevel album;
};

// The level of songs played one after another, each weighted by its length in seconds (all
// alike where a length is not known): the energies averaged, the highest peak. Unknown when
// any level is.
LoudnessLevel combinedLoudness(const std::vector<std::pair<LoudnessLevel, double>>& songs);

// Learns one song's loudness: from its tags when they say it, else by decoding it (stopping
// when `cancel` is set). Unknown track level when it cannot. Runs on the index's threads.
using LoudnessReader =
    std::function<SongLoudnessFacts(const QString& path, const std::atomic<bool>& cancel)>;

// The loudness of every song of the music folder, learnt in the background: after each
// listing, songs that are new or changed (size or modification time) are read on a thread of
// the lowest priority (CPU and disk), one at a time, and what is learnt is kept at once in an
// SQLite file per music folder in the cache folder, so a run cut short goes on where it
// stopped. A song asked for ahead (the next to play) is read at once on a thread of ordinary
// priority. The file is only a cache: without it the levels are kept in memory.
//
// Made and used on one thread (the program's); levelsOf() never waits for the index's
// threads.
class LoudnessIndex {
  public:
    // `cacheFolder`: where the files go (made when missing). `read` runs on the index's threads.
    LoudnessIndex(const QString& cacheFolder, LoudnessReader read);
    // Stops the threads after the song each is reading (a long song's decoding is cut short).
    ~LoudnessIndex();
    LoudnessIndex(const LoudnessIndex&) = delete;
    LoudnessIndex& operator=(const LoudnessIndex&) = delete;

    // The file that keeps a music folder's levels.
    QString storeFileFor(const QString& musicFolder) const;

    // A listing of the music folder: the index follows it. A listing given while the last one
    // is still being read replaces it.
    void update(const QString& folder, const SongNames& songs);
    // The song of the last listing is wanted soon: read it now when it is not known.
    void ahead(const QString& name);
    // The level of the song at `path` (the folder, "/" and its name), learnt elsewhere (measured
    // as it played), kept as if read here; nothing for a song not of the last listing. Any
    // thread.
    void learntAt(const QString& path, const SongLoudnessFacts& facts);

    // What is known of a song of the last listing of `folder`. The album's level is its tags'
    // where they give it, else that of the songs sharing its album name in its folder once
    // all of that folder's songs are known.
    SongLevels levelsOf(const QString& folder, const QString& name) const;

    // How many songs of the last listing are known, of how many.
    struct Progress {
        int known = 0;
        int songs = 0;
    };
    Progress progress() const;

    // Waits until every song of the last listing is known or cannot be; false when that took
    // longer. For tests and benchmarks: the program itself never waits for the index.
    bool waitUntilKnown(std::chrono::milliseconds most) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace library
