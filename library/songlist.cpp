/*
 * Keeps a folder's songs and playlists as a Qt list model and swaps them as a whole. A listing is
 * built apart from the model, on a second thread when the caller gives a callback, and is moved in
 * under a model reset once complete. The model's members change on the calling thread alone; the
 * worker fills just the listing and hands over its result under a mutex.
 */
#include "library/songlist.h"

#include "library/songscan.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace library {

// Defined here so that the header needs no songscan.h.
struct SongList::Listing {
    SongScan scan;
};

// A folder that cannot be listed leaves the list empty. No signal is sent, since nobody can be
// connected yet.
SongList::SongList(QObject* parent) : SongList(Unlisted{}, parent) {
    if (auto listing = list(folder_, {}, {})) {
        songs_ = std::move(listing->scan.songs);
        playlists_ = std::move(listing->scan.playlists);
    }
}

SongList::SongList(Unlisted, QObject* parent)
    : QAbstractListModel(parent), folder_(QDir::currentPath()) {}

std::unique_ptr<SongList::Listing> SongList::list(const QString& folder,
                                                  const WhileListing& whileListing,
                                                  std::chrono::milliseconds grace,
                                                  const SongNames::Room& expected) {
    auto listing = std::make_unique<Listing>();
    bool listed = false;
    if (!whileListing) {
        listed = ScanSongFolder(folder, &listing->scan, expected);
    } else {
        // These outlive the worker: `join` below is declared later, so it is destroyed, and the
        // thread joined, first.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        QObject* wake = QCoreApplication::instance();
        std::thread worker([&] {
            const bool ok = ScanSongFolder(folder, &listing->scan, expected);
            {
                std::lock_guard lock(mutex);
                listed = ok;
                done = true;
            }
            finished.notify_all();
            // Wakes a caller that waits for events.
            if (wake)
                QMetaObject::invokeMethod(wake, [] {}, Qt::QueuedConnection);
        });
        // Also when the caller's wait throws: the worker must end before what it fills goes.
        const struct Join {
            std::thread& worker;
            ~Join() { worker.join(); }
        } join{worker};
        const auto waitDone = [&](std::chrono::milliseconds most) {
            std::unique_lock lock(mutex);
            return finished.wait_for(lock, most, [&] { return done; });
        };
        // A small folder is listed before anyone could notice; a large one lets the caller
        // handle its events between short looks.
        if (grace.count() <= 0 || !waitDone(grace)) {
            // With a grace of 10 ms, a listing that takes 4 ms never gets here; a longer one
            // alternates between the callback and waits of up to 5 ms.
            do
                whileListing();
            while (!waitDone(std::chrono::milliseconds(5)));
        }
    }
    // The worker has been joined by now, so `listed` and the listing are read without the lock.
    if (!listed)
        return nullptr;
    if (listing->scan.unreadable > 0)
        std::fprintf(stderr, "quorvel: %d unreadable %s under %s left out of the song list\n",
                     listing->scan.unreadable,
                     listing->scan.unreadable == 1 ? "folder" : "folders",
                     qPrintable(QDir::toNativeSeparators(folder)));
    return listing;
}

void SongList::setListingGrace(std::chrono::milliseconds grace) {
    grace_ = grace;
}

QString SongList::folder() const {
    return folder_;
}

bool SongList::setFolder(const QString& folder, const WhileListing& whileListing) {
    // The present room is a useful size hint only when the same folder is listed again.
    auto listing =
        list(folder, whileListing, grace_, folder == folder_ ? songs_.room() : SongNames::Room{});
    if (!listing)
        return false;
    replaceNames(folder, std::move(*listing));
    return true;
}

void SongList::refresh(const WhileListing& whileListing) {
    // A folder that has gone away since it was set now holds no songs.
    const QString folder = folder_;
    auto listing = list(folder, whileListing, grace_, songs_.room());
    // The listing and the list get the same copy of the name, even if the callback ran code that
    // changed folder_.
    replaceNames(folder, listing ? std::move(*listing) : Listing());
}

void SongList::replaceNames(const QString& folder, Listing listing) {
    const bool hadSelection = selected_ >= 0;
    beginResetModel();
    folder_ = folder;
    songs_ = std::move(listing.scan.songs);
    playlists_ = std::move(listing.scan.playlists);
    selected_ = -1;
    endResetModel();
    // Both signals follow endResetModel, so a slot that reads the model finds the new names.
    if (hadSelection)
        emit selectionChanged(-1);
    emit listed();
}

int SongList::count() const {
    return songs_.size();
}

QString SongList::fileName(int index) const {
    return songs_.at(index);
}

QList<int> SongList::positionsHolding(const QString& text) const {
    return songs_.holding(text);
}

int SongList::selectedIndex() const {
    return selected_;
}

void SongList::setSelectedIndex(int index) {
    // With 3 songs, 3 and -7 both become -1, so clearing an empty selection emits nothing.
    const int next = (index >= 0 && index < count()) ? index : -1;
    if (next == selected_)
        return;
    selected_ = next;
    emit selectionChanged(selected_);
}

QString SongList::selectedName() const {
    // With nothing selected this asks for position -1, which SongNames answers with a null string.
    return fileName(selected_);
}

int SongList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant SongList::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.parent().isValid() ||
        index.row() >= count())
        return QVariant();
    return QVariant(songs_.at(index.row()));
}

} // namespace library
