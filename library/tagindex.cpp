#include "library/tagindex.h"

#include "common/filenames.h"

#include "library/searchfold.h"
#include "library/tagstore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace library {

namespace {

// Songs read between two looks at whether the found ones are searchable and stored.
constexpr std::size_t kBatchSongs = 500;
constexpr auto kBatchTime = std::chrono::milliseconds(250);

std::string_view view(QByteArrayView bytes) {
    return std::string_view(bytes.data(), std::size_t(bytes.size()));
}

// The searchable form of a text, as UTF-8: folded, without the control characters that
// separate the fields.
QByteArray foldedUtf8(const QString& text) {
    QString folded = SearchFold(text);
    folded.removeIf([](QChar c) { return c.unicode() < 0x20; });
    return folded.toUtf8();
}

// A song's tags as the store keeps them, with their searchable form: the three fields folded,
// each ended by a separator that no search text holds.
StoredSong storedSong(QByteArray name, std::int64_t size, std::int64_t modified,
                      const IndexedTags& tags) {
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
    QString folder;
    std::shared_ptr<const SongNames> songs;
    std::vector<std::shared_ptr<const Part>> parts;
};

struct Job {
    QString folder;
    std::shared_ptr<const SongNames> songs;
    std::uint64_t generation = 0;
};

// What the file system says of a song's file.
struct FileState {
    std::int64_t size = -1; // -1: not there (gone since the listing)
    std::int64_t modified = 0;

    bool found() const { return size >= 0; }
};

FileState fileState(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0)
        return {};
    return {info.st_size, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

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

} // namespace

struct TagIndex::Shared {
    QString cacheFolder;
    TagReader read;
    TagIndex* owner = nullptr;

    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable idle;
    std::optional<Job> pending;
    bool busy = false;
    bool stopping = false;
    std::shared_ptr<const Snapshot> snapshot;
    std::atomic<std::uint64_t> generation{0};
    std::thread thread;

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
        emit owner->indexed();
    }

    bool cancelled(const Job& job) const { return generation.load() != job.generation; }

    void say(const QString& message) {
        if (!said.contains(message)) {
            said.insert(message);
            emit owner->trouble(message);
        }
    }

    QString storeFile(const QString& musicFolder) const {
        const QByteArray key = QFileInfo(musicFolder).absoluteFilePath().toUtf8();
        const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
        return cacheFolder + QStringLiteral("/tags-") + QString::fromLatin1(hash.left(20)) +
               QStringLiteral(".sqlite");
    }

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return pending.has_value() || stopping; });
                if (stopping)
                    return;
                job = std::move(*pending);
                pending.reset();
                busy = true;
            }
            run(job);
#ifdef __GLIBC__
            // The check's own buffers and a replaced listing's tags, freed, would otherwise stay
            // as holes in the heap beneath the new listing's: megabytes for a large library.
            malloc_trim(0);
#endif
            std::lock_guard lock(mutex);
            busy = false;
            if (!pending)
                idle.notify_all();
        }
    }

    void run(const Job& job);
};

void TagIndex::Shared::run(const Job& job) {
    const SongNames& songs = *job.songs;
    auto snapshot = std::make_shared<Snapshot>(Snapshot{job.folder, job.songs, {}});
    const int count = songs.size();
    if (count == 0) {
        publish(snapshot);
        return;
    }
    // The listing in the store's order, the bytes of the names: often the listing's own.
    const auto nameAt = [&](std::uint32_t place) { return view(songs.utf8At(int(place))); };
    std::vector<std::uint32_t> order(std::size_t(count), 0);
    std::iota(order.begin(), order.end(), 0U);
    const auto byName = [&](std::uint32_t a, std::uint32_t b) { return nameAt(a) < nameAt(b); };
    if (!std::is_sorted(order.begin(), order.end(), byName))
        std::sort(order.begin(), order.end(), byName);
    const QString prefix = job.folder + QLatin1Char('/');
    // The names are the file system's own bytes, so the files' paths need no conversion.
    FileStates files(common::fileNameBytes(prefix), songs, order, [&] { return cancelled(job); });

    const QString file = storeFile(job.folder);
    TagStore store;
    QString why, remade;
    if (!store.open(file, &why, &remade))
        say(QStringLiteral("tag index %1 not kept: %2").arg(file, why));
    else if (!remade.isEmpty())
        say(QStringLiteral("tag index %1 made anew: %2").arg(file, remade));

    // Walks the store and the listing side by side: a kept song still listed keeps its tags
    // if its file is unchanged (known once the files' states are in), a listed song not kept
    // is read below, a kept song no longer listed is forgotten.
    struct Kept {
        std::uint32_t place; // in `order`
        std::int64_t size;
        std::int64_t modified;
    };
    auto known = std::make_shared<Part>();
    std::vector<Kept> kept;            // one per song of `known`
    std::vector<std::uint32_t> toRead; // places in `order`
    // Room for every listed song at once: what is not used is never touched, and a large
    // library's check does not hold an old and a new copy while it grows.
    kept.reserve(order.size());
    std::vector<QByteArray> gone;
    std::size_t next = 0;
    if (store.isOpen()) {
        const bool read = store.forEach(
            [&](const StoredSongView& row) {
                if (cancelled(job))
                    return false;
                const std::string_view name = view(row.name);
                while (next < order.size() && nameAt(order[next]) < name)
                    toRead.push_back(std::uint32_t(next++));
                if (next < order.size() && nameAt(order[next]) == name) {
                    known->add(order[next], row);
                    kept.push_back({std::uint32_t(next++), row.size, row.modified});
                } else {
                    gone.push_back(row.name.toByteArray());
                }
                return true;
            },
            &why);
        if (cancelled(job))
            return;
        if (!read) {
            known = std::make_shared<Part>();
            kept.clear();
            toRead.clear();
            gone.clear();
            next = 0;
            if (store.remake(&why))
                say(QStringLiteral("tag index %1 made anew: %2")
                        .arg(file, QStringLiteral("it could not be read")));
            else
                say(QStringLiteral("tag index %1 not kept: %2").arg(file, why));
        }
    }
    while (next < order.size())
        toRead.push_back(std::uint32_t(next++));

    // Kept songs whose files changed are read again.
    const std::vector<FileState>& states = files.wait();
    if (cancelled(job))
        return;
    std::vector<std::size_t> changed; // in `known`
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const FileState& now = states[kept[k].place];
        if (now.size != kept[k].size || now.modified != kept[k].modified)
            changed.push_back(k);
    }
    if (!changed.empty()) {
        known = known->without(changed);
        for (std::size_t k : changed)
            toRead.push_back(kept[k].place);
        std::sort(toRead.begin(), toRead.end());
    }
    known->squeeze();
    snapshot->parts.push_back(known);
    publish(snapshot);

    const auto stopKeeping = [&] {
        store.rollback();
        say(QStringLiteral("tag index %1 not kept: %2").arg(file, why));
        store.close();
    };
    if (store.isOpen() && !gone.empty()) {
        bool ok = store.begin(&why);
        for (std::size_t i = 0; ok && i < gone.size(); ++i)
            ok = store.forget(gone[i], &why);
        if (!ok || !store.commit(&why))
            stopKeeping();
    }

    // New and changed songs: searchable and stored a batch at a time.
    auto batch = std::make_shared<Part>();
    std::vector<StoredSong> rows;
    auto batchStart = std::chrono::steady_clock::now();
    const auto flush = [&] {
        if (batch->size() == 0)
            return;
        if (store.isOpen()) {
            bool ok = store.begin(&why);
            for (std::size_t i = 0; ok && i < rows.size(); ++i)
                ok = store.put(rows[i], &why);
            if (!ok || !store.commit(&why))
                stopKeeping();
        }
        batch->squeeze();
        auto grown = std::make_shared<Snapshot>(*snapshot);
        grown->parts.push_back(batch);
        snapshot = grown;
        publish(snapshot);
        batch = std::make_shared<Part>();
        rows.clear();
        batchStart = std::chrono::steady_clock::now();
    };
    for (std::uint32_t place : toRead) {
        if (cancelled(job))
            return;
        // Looked at before the tags are read: a file changed meanwhile is read again later.
        const FileState& state = states[place];
        if (!state.found())
            continue; // gone since the listing
        const std::uint32_t position = order[place];
        rows.push_back(storedSong(songs.utf8At(int(position)).toByteArray(), state.size,
                                  state.modified, read(prefix + songs.at(int(position)))));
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
    shared_->thread = std::thread([shared = shared_.get()] { shared->loop(); });
}

TagIndex::~TagIndex() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->generation.fetch_add(1);
    }
    shared_->wake.notify_all();
    shared_->thread.join();
}

QString TagIndex::defaultCacheFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/quorvel");
}

QString TagIndex::storeFileFor(const QString& musicFolder) const {
    return shared_->storeFile(musicFolder);
}

void TagIndex::update(const QString& folder, const SongNames& songs) {
    {
        std::lock_guard lock(shared_->mutex);
        Job job{folder, std::make_shared<const SongNames>(songs),
                shared_->generation.fetch_add(1) + 1};
        // Another folder's songs must not be found meanwhile; the same folder's stay
        // findable until the new listing's are.
        if (shared_->snapshot && shared_->snapshot->folder != folder)
            shared_->snapshot.reset();
        shared_->pending = std::move(job);
    }
    shared_->wake.notify_one();
}

QStringList TagIndex::namesMatching(const QString& folder, const QString& text) const {
    const QByteArray needle = foldedUtf8(text.trimmed());
    const std::shared_ptr<const Snapshot> snapshot = shared_->current();
    if (needle.isEmpty() || !snapshot || snapshot->folder != folder)
        return {};
    const std::string_view wanted = view(needle);
    std::vector<std::uint32_t> found;
    for (const auto& part : snapshot->parts) {
        const std::string_view all = view(part->folded);
        std::size_t from = 0;
        for (;;) {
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

bool TagIndex::waitUntilIndexed(std::chrono::milliseconds most) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_for(lock, most,
                                  [this] { return !shared_->pending && !shared_->busy; });
}

} // namespace library
