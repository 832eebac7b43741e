#pragma once

// What an index that follows the listings of the music folder needs, whatever it learns of the
// songs (their tags, their loudness): the file it keeps per music folder, what the file system
// says of a song's file, the listing in its file's order, and the thread that follows the
// listings one at a time.

#include "library/songnames.h"

#include <QString>
#include <QStringView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace library {

// The file in `cacheFolder` in which an index of the given kind ("tags", "loudness") keeps
// what it learnt of a music folder's songs: "KIND-" and 20 hex digits of the SHA-1 of the
// folder's absolute path, ".sqlite". Users' caches are found by these names: never change them.
QString indexFileFor(const QString& cacheFolder, QStringView kind, const QString& musicFolder);

// What the file system says of a song's file.
struct FileState {
    std::int64_t size = -1;    // -1: not there (gone since the listing)
    std::int64_t modified = 0; // nanoseconds

    bool found() const { return size >= 0; }
    bool operator==(const FileState&) const = default;
};

FileState fileState(const char* path);
// The file named by the path's own bytes (common::fileNameBytes).
FileState fileState(const QString& path);

// A name of a listing as UTF-8, as the index files order them: by their bytes.
inline std::string_view nameBytes(const SongNames& songs, std::uint32_t position) {
    const QByteArrayView name = songs.utf8At(int(position));
    return std::string_view(name.data(), std::size_t(name.size()));
}

// The positions of a listing's names in the order of their bytes (often the listing's own).
std::vector<std::uint32_t> byNameBytes(const SongNames& songs);

// A listing for an index to follow.
struct ListingJob {
    QString folder;
    std::shared_ptr<const SongNames> songs;
};

// An index's own thread: it follows one listing at a time, the latest given. A listing given
// while another is followed replaces any waiting one and cuts the one followed short. Between
// listings it does the chores it is poked for. After each listing the heap is trimmed: what
// the check freed would otherwise stay as holes beneath what it keeps.
class IndexThread {
  public:
    struct Work {
        // First of all, on the thread (e.g. to lower its priority); may be empty.
        std::function<void()> start;
        // Follows one listing, returning early once cut() is set.
        std::function<void(const ListingJob&)> follow;
        // What poke() asked for, done when no listing waits; may be empty.
        std::function<void()> chores;
    };

    explicit IndexThread(Work work);
    // stop().
    ~IndexThread();
    IndexThread(const IndexThread&) = delete;
    IndexThread& operator=(const IndexThread&) = delete;

    // Cuts the listing followed short and ends the thread once it returns. The owner calls it
    // before what the work uses goes (the work may use this object until then).
    void stop();

    void follow(ListingJob job);
    // Asks for the chores once the thread has nothing else to do.
    void poke();
    // Set while the listing followed is to be left: a newer one waits, or the end.
    const std::atomic<bool>& cut() const { return cut_; }
    // Waits until the last listing given is followed to its end; false when that took longer.
    bool waitUntilIdle(std::chrono::milliseconds most) const;

  private:
    void loop();

    const Work work_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable idle_;
    std::optional<ListingJob> pending_; // guarded by mutex_, as are the flags below
    bool poked_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

} // namespace library
