/*
 * Names an index's file, reads a song file's size and time, sorts listings by their bytes and runs
 * the thread that follows them. The thread sleeps until a flag or a listing is set under the
 * mutex, then looks at the stop first, a waiting listing next and chores last.
 */
#include "library/listingindex.h"

#include "common/filenames.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <numeric>

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace library {

QString indexFileFor(const QString& cacheFolder, QStringView kind, const QString& musicFolder) {
    // Symbolic links are not resolved: a folder reached by two paths gets two files.
    const QByteArray key = QFileInfo(musicFolder).absoluteFilePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
    return cacheFolder + QLatin1Char('/') + kind.toString() + QLatin1Char('-') +
           QString::fromLatin1(hash.left(20)) + QStringLiteral(".sqlite");
}

FileState fileState(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0)
        return {};
    return {info.st_size, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

FileState fileState(const QString& path) {
    return fileState(common::fileNameBytes(path).constData());
}

std::vector<std::uint32_t> byNameBytes(const SongNames& songs) {
    std::vector<std::uint32_t> order(std::size_t(songs.size()));
    std::iota(order.begin(), order.end(), 0U);
    const auto byName = [&songs](std::uint32_t a, std::uint32_t b) {
        return nameBytes(songs, a) < nameBytes(songs, b);
    };
    // The check takes one pass and spares the sort when the listing is already in byte order.
    if (!std::is_sorted(order.begin(), order.end(), byName))
        std::sort(order.begin(), order.end(), byName);
    return order;
}

IndexThread::IndexThread(Work work) : work_(std::move(work)) {
    thread_ = std::thread([this] { loop(); });
}

IndexThread::~IndexThread() {
    stop();
}

void IndexThread::stop() {
    // Once joined, the thread is no longer joinable, so the destructor may follow an earlier
    // stop().
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cut_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void IndexThread::follow(ListingJob job) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(job);
        // Set under the same lock as the listing, so the loop cannot clear a cut meant for the job
        // it is still following.
        cut_ = true;
    }
    wake_.notify_all();
}

void IndexThread::poke() {
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

bool IndexThread::waitUntilIdle(std::chrono::milliseconds most) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, most, [this] { return !pending_ && !busy_; });
}

void IndexThread::loop() {
    if (work_.start)
        work_.start();
    for (;;) {
        ListingJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return pending_ || poked_ || stopping_; });
            if (stopping_)
                return;
            if (!pending_) {
                // Cleared before the chores run, so a poke during them brings another round.
                // waitUntilIdle does not wait for chores.
                poked_ = false;
                lock.unlock();
                if (work_.chores)
                    work_.chores();
                continue;
            }
            job = std::move(*pending_);
            pending_.reset();
            // Set in the lock that empties `pending_`, so waitUntilIdle never sees a gap between
            // the two.
            busy_ = true;
            cut_ = false;
        }
        work_.follow(job);
        // Lets go of the listing before the heap is trimmed.
        job = {};
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        std::lock_guard lock(mutex_);
        busy_ = false;
        if (!pending_)
            idle_.notify_all();
    }
}

} // namespace library
