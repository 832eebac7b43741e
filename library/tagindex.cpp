#include "library/tagindex.h"

#include "common/filenames.h"

#include "library/listingindex.h"
#include "library/searchfold.h"
#include "library/tagstore.h"

#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace library {

namespace {

// Songs read between two looks at whether the found ones are searchable and stored.
constexpr std::size_t kBatchSongs = 500;
constexpr auto kBatchTime = std::chrono::milliseconds(250);
// A song whose tags take longer than this to read is left out of the listing's index.
constexpr auto kReadLimit = std::chrono::milliseconds(10000);

std::string_view view(QByteArrayView bytes) {
    return std::string_view(bytes.data(), std::size_t(bytes.size()));
}

// The searchable form of a text, as UTF-8: folded, without the control characters that
// separate the fields.
QByteArray foldedUtf8(const QString& text) {
    QString folded = SearchFold(text);
    // Done after folding, so the result holds no character below 0x20: a search text cannot match
    // across the 0x1F between fields or the LF between songs.
    folded.removeIf([](QChar c) { return c.unicode() < 0x20; });
    return folded.toUtf8();
}

// A song's tags as the store keeps them, with their searchable form: the three fields folded,
// each ended by a separator that no search text holds.
StoredSong storedSong(QByteArray name, std::int64_t size, std::int64_t modified,
                      const IndexedTags& tags) {
    // Even a song without tags gives two 0x1F and an LF, so each song takes at least three bytes
    // and the ends kept in Part grow strictly.
    return StoredSong{std::move(name),
                      size,
                      modified,
                      tags.title.toUtf8(),
                      tags.artist.toUtf8(),
                      tags.album.toUtf8(),
                      tags.track,
                      foldedUtf8(tags.title) + '\x1f' + foldedUtf8(tags.artist) + '\x1f' +
                          foldedUtf8(tags.album) + '\n'};
}

// The tags of some songs of a listing, packed: a search runs over one text per part.
struct Part {
    // In the order the songs were added, which follows the bytes of their names, so not ascending.
    std::vector<std::uint32_t> positions;  // in the listing
    QByteArray folded;                     // per song: title US artist US album LF, folded
    std::vector<std::uint32_t> foldedEnds; // per song
    QByteArray texts;                      // per song: title, artist, album as found
    std::vector<std::uint32_t> textEnds;   // three per song
    std::vector<std::int32_t> tracks;

    std::size_t size() const { return positions.size(); }

    void add(std::uint32_t position, QByteArrayView songFolded,
             std::initializer_list<QByteArrayView> songTexts, int track) {
        positions.push_back(position);
        folded += songFolded;
        foldedEnds.push_back(std::uint32_t(folded.size()));
        for (const QByteArrayView text : songTexts) {
            texts += text;
            textEnds.push_back(std::uint32_t(texts.size()));
        }
        tracks.push_back(track);
    }
    template <typename Song> void add(std::uint32_t position, const Song& song) {
        add(position, song.folded, {song.title, song.artist, song.album}, song.track);
    }

    QByteArrayView foldedAt(std::size_t k) const {
        const std::uint32_t start = k == 0 ? 0 : foldedEnds[k - 1];
        return QByteArrayView(folded.constData() + start, foldedEnds[k] - start);
    }
    QByteArrayView textAt(std::size_t k, std::size_t field) const {
        const std::size_t end = 3 * k + field;
        const std::uint32_t start = end == 0 ? 0 : textEnds[end - 1];
        return QByteArrayView(texts.constData() + start, textEnds[end] - start);
    }

    IndexedTags at(std::size_t k) const {
        const auto text = [&](std::size_t field) { return QString::fromUtf8(textAt(k, field)); };
        return IndexedTags{text(0), text(1), text(2), tracks[k]};
    }

    // This part without the songs at `dropped` (ascending places in it).
    std::shared_ptr<Part> without(const std::vector<std::size_t>& dropped) const {
        auto rest = std::make_shared<Part>();
        auto next = dropped.begin();
        for (std::size_t k = 0; k < size(); ++k) {
            if (next != dropped.end() && *next == k)
                ++next;
            else
                rest->add(positions[k], foldedAt(k), {textAt(k, 0), textAt(k, 1), textAt(k, 2)},
                          tracks[k]);
        }
        return rest;
    }

    void squeeze() {
        positions.shrink_to_fit();
        folded.squeeze();
        foldedEnds.shrink_to_fit();
        texts.squeeze();
        textEnds.shrink_to_fit();
        tracks.shrink_to_fit();
    }
};

// What searches see: one listing and the tags of those of its songs indexed so far.
struct Snapshot {
    // Compared as text with the folder asked for, so a search must name it just as update() did:
    // "/music/" does not match "/music".
    QString folder;
    std::shared_ptr<const SongNames> songs;
    std::vector<std::shared_ptr<const Part>> parts;
};

// The parts of the last snapshot when the new listing names the same songs, so that checking
// an unchanged folder again keeps the tags already in memory instead of holding a second copy
// of them: a part whose every song the store still keeps alike, its file unchanged, goes into
// the new snapshot as it is; the songs confirmed of the other parts are copied from them.
class EarlierParts {
  public:
    EarlierParts() = default;
    explicit EarlierParts(const Snapshot& earlier)
        : parts_(earlier.parts), where_(std::size_t(earlier.songs->size())),
          confirmed_(where_.size()), confirmedIn_(earlier.parts.size(), 0) {
        for (std::size_t j = 0; j < parts_.size(); ++j)
            for (std::size_t k = 0; k < parts_[j]->size(); ++k)
                where_[parts_[j]->positions[k]] = {std::uint32_t(j), std::uint32_t(k)};
    }

    // Whether the song at `position`, as the store keeps it, is the one held: it is then
    // taken from the parts held unless drop() says that its file changed.
    bool holds(std::uint32_t position, const StoredSongView& row) {
        if (position >= where_.size() || where_[position].part == kNone)
            return false;
        const Place place = where_[position];
        const Part& part = *parts_[place.part];
        if (part.tracks[place.k] != row.track || part.foldedAt(place.k) != row.folded ||
            part.textAt(place.k, 0) != row.title || part.textAt(place.k, 1) != row.artist ||
            part.textAt(place.k, 2) != row.album)
            return false;
        confirmed_[position] = true;
        ++confirmedIn_[place.part];
        return true;
    }

    // Whether holds() said yes to the song at `position`, and drop() did not follow.
    bool held(std::uint32_t position) const {
        return position < confirmed_.size() && confirmed_[position];
    }

    void drop(std::uint32_t position) {
        confirmed_[position] = false;
        --confirmedIn_[where_[position].part];
    }

    // The new snapshot's parts: the held parts confirmed whole, then `known` with the
    // confirmed songs of the others added.
    std::vector<std::shared_ptr<const Part>> parts(std::shared_ptr<Part> known) {
        std::vector<std::shared_ptr<const Part>> kept;
        for (std::size_t j = 0; j < parts_.size(); ++j) {
            const Part& part = *parts_[j];
            if (confirmedIn_[j] == part.size()) {
                kept.push_back(parts_[j]);
                continue;
            }
            for (std::size_t k = 0; k < part.size(); ++k)
                if (confirmed_[part.positions[k]])
                    known->add(part.positions[k], part.foldedAt(k),
                               {part.textAt(k, 0), part.textAt(k, 1), part.textAt(k, 2)},
                               part.tracks[k]);
        }
        known->squeeze();
        kept.push_back(std::move(known));
        return kept;
    }

  private:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);
    struct Place {
        std::uint32_t part = kNone;
        std::uint32_t k = 0;
    };

    std::vector<std::shared_ptr<const Part>> parts_;
    std::vector<Place> where_;          // by position in the listing
    std::vector<bool> confirmed_;       // by position in the listing
    std::vector<std::size_t> confirmedIn_; // per part
};

using Job = ListingJob;

// The states of a listing's files, looked up on threads of their own while the index reads
// its file. A system call per song is most of what checking a large unchanged library costs,
// so a large one is shared out among a few threads.
class FileStates {
  public:
    // Looks at the songs in `order`, each the file `prefix` + its name; `stop` is asked now and
    // then whether the states are still wanted.
    FileStates(const QByteArray& prefix, const SongNames& songs,
               const std::vector<std::uint32_t>& order, std::function<bool()> stop)
        : prefix_(prefix), states_(order.size()), stop_(std::move(stop)) {
        const std::size_t count = order.size();
        const std::size_t threads = std::clamp<std::size_t>(
            std::min<std::size_t>(count / kSongsPerThread, std::thread::hardware_concurrency()), 1,
            kMostThreads);
        const std::size_t share = (count + threads - 1) / threads;
        for (std::size_t begin = 0; begin < count; begin += share) {
            const std::size_t end = std::min(count, begin + share);
            try {
                threads_.emplace_back(
                    [this, &songs, &order, begin, end] { look(songs, order, begin, end); });
            } catch (const std::system_error&) {
                look(songs, order, begin, end); // no thread to be had: on this one
            }
        }
    }
    ~FileStates() { wait(); }
    FileStates(const FileStates&) = delete;
    FileStates& operator=(const FileStates&) = delete;

    // Once every file was looked at: the states, in the order given (all unknown if stopped).
    const std::vector<FileState>& wait() {
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
        return states_;
    }

  private:
    static constexpr std::size_t kSongsPerThread = 1000;
    static constexpr std::size_t kMostThreads = 4;
    static constexpr std::size_t kSongsBetweenStops = 256;

    void look(const SongNames& songs, const std::vector<std::uint32_t>& order, std::size_t begin,
              std::size_t end) {
        std::string path(prefix_.constData(), std::size_t(prefix_.size()));
        for (std::size_t k = begin; k < end; ++k) {
            if ((k - begin) % kSongsBetweenStops == 0 && stop_())
                return;
            QByteArrayView name = songs.utf8At(int(order[k]));
            // A name with bytes of its own (not UTF-8) keeps them as U+EF80.., "\xEE\xBE"
            // or "\xEE\xBF" in UTF-8: its file is named by those bytes.
            QByteArray kept;
            if (name.contains("\xEE\xBE") || name.contains("\xEE\xBF")) {
                kept = common::fileNameBytes(QString::fromUtf8(name));
                name = kept;
            }
            path.resize(std::size_t(prefix_.size()));
            path.append(name.data(), std::size_t(name.size()));
            states_[k] = fileState(path.c_str());
        }
    }

    const QByteArray prefix_;
    std::vector<FileState> states_;
    std::function<bool()> stop_;
    std::vector<std::thread> threads_;
};

// A listing in the store's order (by the names' bytes), often the listing's own.
struct Listing {
    const SongNames& songs;
    std::vector<std::uint32_t> order; // positions in the listing

    explicit Listing(const SongNames& listed) : songs(listed), order(byNameBytes(listed)) {}
    std::string_view nameAt(std::uint32_t position) const { return nameBytes(songs, position); }
    std::size_t size() const { return order.size(); }
};

// How a listing stands against what the store kept: the kept songs still listed, with their
// tags (those the earlier parts hold as the store keeps them are not copied); the listed songs
// to read; the kept songs no longer listed. Places count in the listing's order.
struct Review {
    struct Kept {
        std::uint32_t place;
        std::uint32_t position;
        std::int64_t size;
        std::int64_t modified;
    };
    std::shared_ptr<Part> known = std::make_shared<Part>();
    EarlierParts earlier;
    std::vector<Kept> kept;            // one per song of `known` and of those `earlier` holds
    std::vector<std::uint32_t> toRead; // ascending
    std::vector<QByteArray> gone;      // names as the store keeps them

    explicit Review(std::size_t listed, EarlierParts held = {}) : earlier(std::move(held)) {
        // Room for every listed song at once: what is not used is never touched, and a large
        // library's check does not hold an old and a new copy while it grows.
        kept.reserve(listed);
    }

    // A listed song as the store kept it.
    void keep(std::uint32_t place, std::uint32_t position, const StoredSongView& row) {
        if (!earlier.holds(position, row))
            known->add(position, row);
        kept.push_back({place, position, row.size, row.modified});
    }

    // Kept songs whose files changed since (size or time) are to be read again.
    void rereadChanged(const std::vector<FileState>& states) {
        std::vector<std::size_t> changed; // in `known`
        const std::size_t unread = toRead.size();
        for (std::size_t k = 0, inKnown = 0; k < kept.size(); ++k) {
            const FileState& now = states[kept[k].place];
            const bool held = earlier.held(kept[k].position);
            if (now.size != kept[k].size || now.modified != kept[k].modified) {
                toRead.push_back(kept[k].place);
                if (held)
                    earlier.drop(kept[k].position);
                else
                    changed.push_back(inKnown);
            }
            if (!held)
                ++inKnown;
        }
        if (!changed.empty())
            known = known->without(changed);
        if (toRead.size() != unread)
            std::sort(toRead.begin(), toRead.end());
    }

    // What searches see of the kept songs.
    std::vector<std::shared_ptr<const Part>> parts() { return earlier.parts(std::move(known)); }
};

// Reads tags on a thread of its own, so that a read stuck in the file system (a hung network
// share, a device) costs the index that one song, not the rest of the run: past the limit the
// read is left to finish by itself and the next one goes to a new thread.
class BoundedReader {
  public:
    BoundedReader(TagReader read, std::chrono::milliseconds limit)
        : read_(std::make_shared<const TagReader>(std::move(read))), limit_(limit) {}
    ~BoundedReader() { stopWorker(); }
    BoundedReader(const BoundedReader&) = delete;
    BoundedReader& operator=(const BoundedReader&) = delete;

    // The file's tags; none when reading took longer than the limit.
    std::optional<IndexedTags> read(const QString& path) {
        if (!worker_)
            startWorker();
        Worker& w = *worker_;
        std::unique_lock lock(w.mutex);
        w.path = path;
        w.result.reset();
        w.wake.notify_all();
        if (w.done.wait_for(lock, limit_, [&] { return w.result.has_value(); }))
            return std::exchange(w.result, std::nullopt);
        // Stuck: the thread ends by itself once the read returns, if ever.
        w.quit = true;
        lock.unlock();
        thread_.detach();
        worker_.reset();
        return std::nullopt;
    }

  private:
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        std::optional<QString> path;
        std::optional<IndexedTags> result;
        bool quit = false;
    };

    void startWorker() {
        worker_ = std::make_shared<Worker>();
        thread_ = std::thread([w = worker_, read = read_] {
            std::unique_lock lock(w->mutex);
            for (;;) {
                w->wake.wait(lock, [&] { return w->quit || w->path.has_value(); });
                if (w->quit)
                    return;
                const QString path = *std::exchange(w->path, std::nullopt);
                lock.unlock();
                IndexedTags tags = (*read)(path);
                lock.lock();
                w->result = std::move(tags);
                w->done.notify_all();
            }
        });
    }

    void stopWorker() {
        if (!worker_)
            return;
        {
            std::lock_guard lock(worker_->mutex);
            worker_->quit = true;
        }
        worker_->wake.notify_all();
        thread_.join();
    }

    std::shared_ptr<const TagReader> read_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
};

} // namespace

struct TagIndex::Shared {
    QString cacheFolder;
    TagReader read;
    std::chrono::milliseconds readLimit{kReadLimit};
    TagIndex* owner = nullptr;

    mutable std::mutex mutex;
    std::shared_ptr<const Snapshot> snapshot; // guarded by mutex
    std::unique_ptr<IndexThread> thread;

    // The index's thread only.
    QSet<QString> said;

    std::shared_ptr<const Snapshot> current() const {
        std::lock_guard lock(mutex);
        return snapshot;
    }

    void publish(std::shared_ptr<const Snapshot> next) {
        {
            std::lock_guard lock(mutex);
            snapshot = std::move(next);
        }
        // Emitted once the mutex is free, because a directly connected slot runs right here on the
        // index's thread and may start a search, which locks it again.
        emit owner->indexed();
    }

    // Whether the listing followed is to be left: a newer one waits, or the end.
    bool cancelled(const Job&) const { return thread->cut(); }

    void say(const QString& message) {
        if (!said.contains(message)) {
            said.insert(message);
            emit owner->trouble(message);
        }
    }

    QString storeFile(const QString& musicFolder) const {
        return indexFileFor(cacheFolder, u"tags", musicFolder);
    }

    // The store file of a listing's folder, while it can be used: each failure is said once
    // and leaves the tags in memory only.
    struct Keeping {
        Shared& shared;
        QString file;
        TagStore store;
        QString why;

        Keeping(Shared& owner, const QString& folder)
            : shared(owner), file(owner.storeFile(folder)) {
            QString remade;
            if (!store.open(file, &why, &remade))
                notKept();
            else if (!remade.isEmpty())
                shared.say(QStringLiteral("tag index %1 made anew: %2").arg(file, remade));
        }
        void notKept() { shared.say(QStringLiteral("tag index %1 not kept: %2").arg(file, why)); }
        // Makes the changes in one transaction; the store is let go when that fails.
        template <typename Changes> void change(const Changes& changes) {
            if (!store.isOpen())
                return;
            if (!store.begin(&why) || !changes() || !store.commit(&why)) {
                store.rollback();
                notKept();
                store.close();
            }
        }
    };

    // The last snapshot's parts when it lists the same songs as `job`; it then shows them on
    // the new listing already, so that the earlier listing's copy goes.
    EarlierParts takeEarlier(const Job& job) {
        const std::shared_ptr<const Snapshot> earlier = current();
        if (!earlier || earlier->folder != job.folder || !(*earlier->songs == *job.songs))
            return {};
        std::lock_guard lock(mutex);
        if (snapshot != earlier)
            return {}; // another listing meanwhile
        snapshot = std::make_shared<const Snapshot>(Snapshot{job.folder, job.songs, earlier->parts});
        return EarlierParts(*snapshot);
    }

    void run(const Job& job);
    Review review(const Job& job, const Listing& listing, Keeping& keeping);
    void forgetGone(Keeping& keeping, const std::vector<QByteArray>& gone);
    void readNew(const Job& job, const Listing& listing, const std::vector<FileState>& states,
                 const std::vector<std::uint32_t>& toRead, Keeping& keeping,
                 std::shared_ptr<Snapshot> snapshot);
};

// One listing: the kept tags of unchanged songs are searchable at once, the songs gone are
// forgotten, then the new and changed songs are read.
void TagIndex::Shared::run(const Job& job) {
    auto snapshot = std::make_shared<Snapshot>(Snapshot{job.folder, job.songs, {}});
    if (job.songs->size() == 0) {
        publish(snapshot);
        return;
    }
    const Listing listing(*job.songs);
    // The names are the file system's own bytes, so the files' paths need no conversion.
    FileStates files(common::fileNameBytes(job.folder + QLatin1Char('/')), listing.songs,
                     listing.order, [&] { return cancelled(job); });
    Keeping keeping(*this, job.folder);
    Review review = this->review(job, listing, keeping);
    if (cancelled(job))
        return;
    const std::vector<FileState>& states = files.wait();
    if (cancelled(job))
        return;
    review.rereadChanged(states);
    snapshot->parts = review.parts();
    publish(snapshot);
    forgetGone(keeping, review.gone);
    readNew(job, listing, states, review.toRead, keeping, std::move(snapshot));
}

// Walks the store and the listing side by side: a kept song still listed keeps its tags (for
// now: its file may have changed), a listed song not kept is to be read, a kept song no
// longer listed is gone. A store that cannot be read is made anew and everything is read.
Review TagIndex::Shared::review(const Job& job, const Listing& listing, Keeping& keeping) {
    Review review(listing.size(), takeEarlier(job));
    std::size_t next = 0;
    if (keeping.store.isOpen()) {
        const bool read = keeping.store.forEach(
            [&](const StoredSongView& row) {
                if (cancelled(job))
                    return false;
                const std::string_view name = view(row.name);
                while (next < listing.size() && listing.nameAt(listing.order[next]) < name)
                    review.toRead.push_back(std::uint32_t(next++));
                if (next < listing.size() && listing.nameAt(listing.order[next]) == name) {
                    review.keep(std::uint32_t(next), listing.order[next], row);
                    ++next;
                } else {
                    review.gone.push_back(row.name.toByteArray());
                }
                return true;
            },
            &keeping.why);
        if (cancelled(job))
            return review;
        if (!read) {
            review = Review(listing.size());
            next = 0;
            if (keeping.store.remake(&keeping.why))
                say(QStringLiteral("tag index %1 made anew: %2")
                        .arg(keeping.file, QStringLiteral("it could not be read")));
            else
                keeping.notKept();
        }
    }
    while (next < listing.size())
        review.toRead.push_back(std::uint32_t(next++));
    return review;
}

void TagIndex::Shared::forgetGone(Keeping& keeping, const std::vector<QByteArray>& gone) {
    if (gone.empty())
        return;
    keeping.change([&] {
        for (const QByteArray& name : gone)
            if (!keeping.store.forget(name, &keeping.why))
                return false;
        return true;
    });
}

// Reads the new and changed songs, making them searchable and storing them a batch at a time.
void TagIndex::Shared::readNew(const Job& job, const Listing& listing,
                               const std::vector<FileState>& states,
                               const std::vector<std::uint32_t>& toRead, Keeping& keeping,
                               std::shared_ptr<Snapshot> snapshot) {
    const QString prefix = job.folder + QLatin1Char('/');
    BoundedReader reader(read, readLimit);
    auto batch = std::make_shared<Part>();
    std::vector<StoredSong> rows;
    auto batchStart = std::chrono::steady_clock::now();
    const auto flush = [&] {
        if (batch->size() == 0)
            return;
        keeping.change([&] {
            for (const StoredSong& row : rows)
                if (!keeping.store.put(row, &keeping.why))
                    return false;
            return true;
        });
        batch->squeeze();
        auto grown = std::make_shared<Snapshot>(*snapshot);
        grown->parts.push_back(batch);
        snapshot = grown;
        publish(snapshot);
        batch = std::make_shared<Part>();
        rows.clear();
        batchStart = std::chrono::steady_clock::now();
    };
    for (const std::uint32_t place : toRead) {
        if (cancelled(job))
            return;
        // Looked at before the tags are read: a file changed meanwhile is read again later.
        const FileState& state = states[place];
        if (!state.found())
            continue; // gone since the listing
        const std::uint32_t position = listing.order[place];
        const std::optional<IndexedTags> tags =
            reader.read(prefix + listing.songs.at(int(position)));
        if (!tags)
            continue; // stuck: not kept, so that the next listing tries again
        rows.push_back(storedSong(listing.songs.utf8At(int(position)).toByteArray(), state.size,
                                  state.modified, *tags));
        batch->add(position, rows.back());
        if (batch->size() >= kBatchSongs ||
            std::chrono::steady_clock::now() - batchStart >= kBatchTime)
            flush();
    }
    flush();
}

TagIndex::TagIndex(const QString& cacheFolder, TagReader read, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->cacheFolder = cacheFolder;
    shared_->read = std::move(read);
    shared_->owner = this;
    shared_->thread = std::make_unique<IndexThread>(
        IndexThread::Work{{}, [shared = shared_.get()](const Job& job) { shared->run(job); }, {}});
}

TagIndex::~TagIndex() {
    shared_->thread->stop();
}

QString TagIndex::defaultCacheFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/quorvel");
}

QString TagIndex::storeFileFor(const QString& musicFolder) const {
    return shared_->storeFile(musicFolder);
}

void TagIndex::update(const QString& folder, const SongNames& songs) {
    shared_->thread->follow(Job{folder, std::make_shared<const SongNames>(songs)});
    // Another folder's songs must not be found meanwhile; the same folder's stay findable
    // until the new listing's are.
    std::lock_guard lock(shared_->mutex);
    if (shared_->snapshot && shared_->snapshot->folder != folder)
        shared_->snapshot.reset();
}

QStringList TagIndex::namesMatching(const QString& folder, const QString& text) const {
    const QByteArray needle = foldedUtf8(text.trimmed());
    const std::shared_ptr<const Snapshot> snapshot = shared_->current();
    // Without the check for an empty needle, find() would report every song.
    if (needle.isEmpty() || !snapshot || snapshot->folder != folder)
        return {};
    const std::string_view wanted = view(needle);
    std::vector<std::uint32_t> found;
    for (const auto& part : snapshot->parts) {
        const std::string_view all = view(part->folded);
        std::size_t from = 0;
        for (;;) {
            // With ends 20 and 45, a hit at 19 belongs to song 0 and one at 20 to song 1, as the
            // first end beyond the hit decides. Going on from that end gives each song once,
            // however often it holds the text.
            const std::size_t at = all.find(wanted, from);
            if (at == std::string_view::npos)
                break;
            // The song whose text holds the place; the search goes on after it.
            const auto end = std::upper_bound(part->foldedEnds.begin(), part->foldedEnds.end(),
                                              std::uint32_t(at));
            found.push_back(part->positions[std::size_t(end - part->foldedEnds.begin())]);
            from = *end;
        }
    }
    // A position sits in one part only, so there are no duplicates to remove; sorting brings the
    // hits of all parts back to the listing's order.
    std::sort(found.begin(), found.end());
    QStringList names;
    names.reserve(qsizetype(found.size()));
    for (std::uint32_t position : found)
        names.append(snapshot->songs->at(int(position)));
    return names;
}

std::optional<IndexedTags> TagIndex::tagsOf(const QString& folder, const QString& name) const {
    const std::shared_ptr<const Snapshot> snapshot = shared_->current();
    if (!snapshot || snapshot->folder != folder)
        return std::nullopt;
    // Both lookups are linear, first over the names and then over the parts. A song that is listed
    // but not indexed yet gives nullopt.
    const int position = snapshot->songs->indexOf(name);
    if (position < 0)
        return std::nullopt;
    for (const auto& part : snapshot->parts) {
        const auto at =
            std::find(part->positions.begin(), part->positions.end(), std::uint32_t(position));
        if (at != part->positions.end())
            return part->at(std::size_t(at - part->positions.begin()));
    }
    return std::nullopt;
}

void TagIndex::setReadLimit(std::chrono::milliseconds limit) {
    shared_->readLimit = limit;
}

bool TagIndex::waitUntilIndexed(std::chrono::milliseconds most) const {
    return shared_->thread->waitUntilIdle(most);
}

} // namespace library
