#include "library/loudnessindex.h"

#include "library/listingindex.h"
#include "library/sqlitelibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace library {

namespace {

// A song as the file keeps it: the file's size and modification time it was read at, and what
// was learnt.
struct Entry {
    std::int64_t size = -1;
    std::int64_t modified = 0;
    SongLoudnessFacts facts;
};

// The calling thread runs only when nothing else wants the CPU, and reads the disk only when
// nothing else does.
void takeLowestPriority() {
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
#ifdef SYS_ioprio_set
    constexpr int whoProcess = 1;     // IOPRIO_WHO_PROCESS: with 0, this thread
    constexpr int idleClass = 3 << 13; // IOPRIO_CLASS_IDLE
    syscall(SYS_ioprio_set, whoProcess, 0, idleClass);
#endif
}

// One music folder's levels in an SQLite file; one thread at a time.
class LevelStore {
  public:
    ~LevelStore() { close(); }

    // False with the reason when no usable file can be had; a file of another version or
    // one that cannot be read is made anew.
    bool open(const QString& file, QString* why) {
        close();
        if (openFile(file, why))
            return true;
        close();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(file + QLatin1String(suffix));
        if (openFile(file, why))
            return true;
        close();
        return false;
    }

    void close() {
        if (!sql_)
            return;
        sql_->finalize(put_);
        put_ = nullptr;
        if (db_)
            sql_->close_v2(db_);
        db_ = nullptr;
        sql_ = {}; // the library goes once no other file is open
    }

    bool isOpen() const { return db_ != nullptr; }

    // Every song kept, in the order of the names' bytes, until `row` says no more.
    bool forEach(const std::function<bool(QByteArrayView name, const Entry&)>& row) {
        sqlite3_stmt* statement = nullptr;
        if (sql_->prepare_v2(db_,
                             "SELECT name, size, modified, lufs, peak, album_lufs, album_peak,"
                             " seconds, album FROM songs ORDER BY name",
                             -1, &statement, nullptr) != SQLITE_OK)
            return false;
        int code;
        while ((code = sql_->step(statement)) == SQLITE_ROW) {
            Entry entry;
            entry.size = sql_->column_int64(statement, 1);
            entry.modified = sql_->column_int64(statement, 2);
            entry.facts.track = {real(statement, 3), real(statement, 4)};
            entry.facts.album = {real(statement, 5), real(statement, 6)};
            entry.facts.seconds = sql_->column_double(statement, 7);
            entry.facts.albumName = QString::fromUtf8(bytes(statement, 8));
            if (!row(bytes(statement, 0), entry))
                break;
        }
        sql_->finalize(statement);
        return code == SQLITE_DONE || code == SQLITE_ROW;
    }

    bool put(QByteArrayView name, const Entry& entry) {
        sql_->reset(put_);
        bindText(1, name);
        sql_->bind_int64(put_, 2, entry.size);
        sql_->bind_int64(put_, 3, entry.modified);
        bindReal(4, entry.facts.track.lufs);
        bindReal(5, entry.facts.track.peakDb);
        bindReal(6, entry.facts.album.lufs);
        bindReal(7, entry.facts.album.peakDb);
        sql_->bind_double(put_, 8, entry.facts.seconds);
        bindText(9, entry.facts.albumName.toUtf8());
        return sql_->step(put_) == SQLITE_DONE;
    }

    bool forget(const std::vector<QByteArray>& names) {
        sqlite3_stmt* statement = nullptr;
        if (sql_->prepare_v2(db_, "DELETE FROM songs WHERE name = ?1", -1, &statement,
                               nullptr) != SQLITE_OK)
            return false;
        bool ok = exec("BEGIN IMMEDIATE");
        for (std::size_t i = 0; ok && i < names.size(); ++i) {
            sql_->reset(statement);
            sql_->bind_text(statement, 1, names[i].constData(), int(names[i].size()),
                            SQLITE_STATIC);
            ok = sql_->step(statement) == SQLITE_DONE;
        }
        sql_->finalize(statement);
        if (ok && exec("COMMIT"))
            return true;
        exec("ROLLBACK");
        return false;
    }

    QString error() const {
        return db_ ? QString::fromUtf8(sql_->errmsg(db_)) : QStringLiteral("out of memory");
    }

    static constexpr int kVersion = 1;

  private:
    bool openFile(const QString& file, QString* why) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(folder)) {
            *why = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        if (!sql_ && !(sql_ = Sqlite::acquire(why)))
            return false;
        if (sql_->open_v2(QFile::encodeName(file).constData(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            *why = error();
            return false;
        }
        sql_->busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        static_assert(kVersion == 1, "the made file says which version made it");
        const bool ok =
            exec("BEGIN IMMEDIATE") &&
            exec("CREATE TABLE IF NOT EXISTS songs (name TEXT PRIMARY KEY NOT NULL,"
                 " size INTEGER NOT NULL, modified INTEGER NOT NULL, lufs REAL, peak REAL,"
                 " album_lufs REAL, album_peak REAL, seconds REAL NOT NULL, album TEXT NOT NULL)"
                 " WITHOUT ROWID") &&
            version() != -1 && (version() != 0 || exec("PRAGMA user_version = 1")) &&
            exec("COMMIT") && version() == kVersion;
        if (!ok) {
            *why = error();
            exec("ROLLBACK");
            return false;
        }
        exec("PRAGMA synchronous = NORMAL");
        // The file is walked once per listing and written a song at a time: a small page cache
        // does, and the check of a large folder holds no more.
        exec("PRAGMA cache_size = -256");
        if (sql_->prepare_v2(db_,
                               "INSERT OR REPLACE INTO songs (name, size, modified, lufs, peak,"
                               " album_lufs, album_peak, seconds, album)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                               -1, &put_, nullptr) != SQLITE_OK) {
            *why = error();
            return false;
        }
        return true;
    }

    int version() {
        sqlite3_stmt* statement = nullptr;
        int found = -1;
        if (sql_->prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sql_->step(statement) == SQLITE_ROW)
            found = sql_->column_int(statement, 0);
        sql_->finalize(statement);
        return found;
    }

    bool exec(const char* sql) {
        return sql_->exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    double real(sqlite3_stmt* statement, int column) {
        return sql_->column_type(statement, column) == SQLITE_NULL
                   ? std::numeric_limits<double>::quiet_NaN()
                   : sql_->column_double(statement, column);
    }
    // Valid until the next step.
    QByteArrayView bytes(sqlite3_stmt* statement, int column) {
        const auto* data = static_cast<const char*>(sql_->column_blob(statement, column));
        return QByteArrayView(data, sql_->column_bytes(statement, column));
    }
    // An empty text is kept as one, not as NULL.
    void bindText(int parameter, QByteArrayView utf8) {
        sql_->bind_text(put_, parameter, utf8.isNull() ? "" : utf8.data(), int(utf8.size()),
                        SQLITE_TRANSIENT);
    }
    // An unknown level is kept as NULL.
    void bindReal(int parameter, double value) {
        if (std::isfinite(value))
            sql_->bind_double(put_, parameter, value);
        else
            sql_->bind_null(put_, parameter);
    }

    Sqlite::Lease sql_; // while a file is open
    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
};

// A song's folder in its name: all before the last "/" (nothing for a song at the top).
QByteArrayView folderPart(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? QByteArrayView()
                                           : QByteArrayView(name.data(), qsizetype(slash));
}

// The levels of one listing's songs, by their places in it. A known song costs some fifty
// bytes: its name is the listing's own, its album's name is kept once for all its songs, and
// the songs of a folder are found by number. The levels are kept in blocks of songs that
// follow one another in the listing, made as their first song is known: a large folder
// being measured for the first time costs what is known of it.
class ListedLevels {
  public:
    ListedLevels(const QString& folder, std::shared_ptr<const SongNames> songs)
        : folder_(folder), songs_(std::move(songs)), order_(byNameBytes(*songs_)),
          folderOf_(std::size_t(songs_->size())),
          blocks_((std::size_t(songs_->size()) + kBlock - 1) / kBlock),
          known_(std::size_t(songs_->size()), false) {
        albumNumbers_.insert(QString(), 0);
        groupByFolder();
    }

    const QString& folder() const { return folder_; }
    const SongNames& songs() const { return *songs_; }
    // The places of the songs in the order of their names' bytes, as the file keeps them.
    const std::vector<std::uint32_t>& order() const { return order_; }
    std::string_view nameAt(std::uint32_t position) const { return nameBytes(*songs_, position); }

    // The place of a song in the listing; -1 when it is not listed.
    int placeOf(QByteArrayView name) const {
        const std::string_view wanted(name.data(), std::size_t(name.size()));
        const auto at = std::lower_bound(
            order_.begin(), order_.end(), wanted,
            [this](std::uint32_t position, std::string_view n) { return nameAt(position) < n; });
        return at != order_.end() && nameAt(*at) == wanted ? int(*at) : -1;
    }

    bool known(int position) const { return known_[std::size_t(position)]; }
    int knownCount() const { return knownCount_; }
    // Which songs are known, by place.
    const std::vector<bool>& knownSongs() const { return known_; }

    void set(int position, const SongLoudnessFacts& facts) {
        const std::size_t k = std::size_t(position);
        std::unique_ptr<Level[]>& block = blocks_[k / kBlock];
        if (!block)
            block = std::make_unique<Level[]>(kBlock);
        block[k % kBlock] = {facts.track.lufs,     facts.track.peakDb,
                             facts.album.lufs,     facts.album.peakDb,
                             float(facts.seconds), albumNumber(facts.albumName)};
        if (!known_[k]) {
            known_[k] = true;
            ++knownCount_;
        }
    }

    void forget(int position) {
        const std::size_t k = std::size_t(position);
        if (known_[k]) {
            known_[k] = false;
            --knownCount_;
        }
    }

    // A known song's level and its album's: its tags' where they give it, else that of the
    // songs of its folder sharing its album name once all of them are known.
    SongLevels levelsAt(int position) const {
        const Level& level = levelAt(std::uint32_t(position));
        SongLevels levels{{level.lufs, level.peakDb}, {level.albumLufs, level.albumPeakDb}};
        if (levels.album.known() || level.album == 0)
            return levels;
        std::vector<std::pair<LoudnessLevel, double>> members;
        const std::uint32_t folder = folderOf_[std::size_t(position)];
        for (std::uint32_t k = folderStarts_[folder]; k < folderStarts_[folder + 1]; ++k) {
            const std::uint32_t other = folderSongs_[k];
            if (!known_[other])
                return levels; // the album is not known whole yet
            const Level& song = levelAt(other);
            if (song.album == level.album)
                members.emplace_back(LoudnessLevel{song.lufs, song.peakDb}, song.seconds);
        }
        levels.album = combinedLoudness(members);
        return levels;
    }

  private:
    // What is kept of a known song.
    struct Level {
        double lufs = 0;
        double peakDb = 0;
        double albumLufs = 0;
        double albumPeakDb = 0;
        float seconds = 0;
        std::uint32_t album = 0; // in albumNumbers_; 0: none
    };

    static constexpr std::size_t kBlock = 1024;

    // A known song's.
    const Level& levelAt(std::uint32_t position) const {
        return blocks_[position / kBlock][position % kBlock];
    }

    std::uint32_t albumNumber(const QString& name) {
        const auto found = albumNumbers_.constFind(name);
        if (found != albumNumbers_.cend())
            return *found;
        const auto number = std::uint32_t(albumNumbers_.size());
        albumNumbers_.insert(name, number);
        return number;
    }

    // Numbers the folders and lists each one's songs in a row.
    void groupByFolder() {
        QHash<QByteArrayView, std::uint32_t> numbers; // views of the listing's own names
        std::vector<std::uint32_t> counts;
        for (std::uint32_t i = 0; i < folderOf_.size(); ++i) {
            const QByteArrayView folder = folderPart(nameAt(i));
            auto found = numbers.find(folder);
            if (found == numbers.end()) {
                found = numbers.insert(folder, std::uint32_t(counts.size()));
                counts.push_back(0);
            }
            folderOf_[i] = *found;
            ++counts[*found];
        }
        folderStarts_.assign(counts.size() + 1, 0);
        for (std::size_t f = 0; f < counts.size(); ++f)
            folderStarts_[f + 1] = folderStarts_[f] + counts[f];
        folderSongs_.resize(folderOf_.size());
        std::vector<std::uint32_t> next(folderStarts_.begin(), folderStarts_.end() - 1);
        for (std::uint32_t i = 0; i < folderOf_.size(); ++i)
            folderSongs_[next[folderOf_[i]]++] = i;
    }

    const QString folder_;
    const std::shared_ptr<const SongNames> songs_;
    const std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> folderOf_;     // by place: the folder's number
    std::vector<std::uint32_t> folderSongs_;  // the places, a folder's in a row
    std::vector<std::uint32_t> folderStarts_; // by folder: where its places start; one more
    std::vector<std::unique_ptr<Level[]>> blocks_; // by place, kBlock a block
    std::vector<bool> known_;                 // by place
    int knownCount_ = 0;
    QHash<QString, std::uint32_t> albumNumbers_; // "" is 0
};

} // namespace

LoudnessLevel combinedLoudness(const std::vector<std::pair<LoudnessLevel, double>>& songs) {
    if (songs.empty())
        return {};
    // Where a length is not known (a song known by its tags), every song counts alike.
    bool timed = true;
    for (const auto& [level, seconds] : songs) {
        if (!level.known())
            return {};
        timed = timed && seconds > 0;
    }
    double energy = 0;
    double weight = 0;
    double peak = -std::numeric_limits<double>::infinity();
    bool peaks = true;
    for (const auto& [level, seconds] : songs) {
        const double w = timed ? seconds : 1.0;
        energy += w * std::pow(10.0, level.lufs / 10.0);
        weight += w;
        if (std::isfinite(level.peakDb))
            peak = std::max(peak, level.peakDb);
        else
            peaks = false;
    }
    LoudnessLevel album;
    album.lufs = 10 * std::log10(energy / weight);
    if (peaks)
        album.peakDb = peak;
    return album;
}

struct LoudnessIndex::Shared {
    QString cacheFolder;
    LoudnessReader read;

    mutable std::mutex mutex;
    // Guarded by mutex.
    std::shared_ptr<ListedLevels> listed;            // the last listing's
    std::deque<std::pair<QByteArray, Entry>> toKeep; // learnt elsewhere, to go into the file
    bool told = false;

    std::unique_ptr<IndexThread> thread;

    // The program's thread only.
    std::thread aheadThread;
    std::shared_ptr<std::atomic<bool>> aheadCancel;
    QString aheadName;
    std::shared_ptr<std::atomic<bool>> aheadDone;

    QString storeFile(const QString& musicFolder) const {
        return indexFileFor(cacheFolder, u"loudness", musicFolder);
    }

    void tell(const QString& message) {
        std::lock_guard lock(mutex);
        if (!told)
            std::fprintf(stderr, "quorvel: %s\n", qPrintable(message));
        told = true;
    }

    // What was learnt of a song of the listing of `folder`, by its name; false when it is
    // not of the last listing.
    bool keep(const QString& folder, const QByteArray& name, const Entry& entry, bool toFile) {
        std::lock_guard lock(mutex);
        if (!listed || listed->folder() != folder)
            return false;
        const int position = listed->placeOf(name);
        if (position < 0)
            return false;
        listed->set(position, entry.facts);
        if (toFile)
            toKeep.emplace_back(name, entry);
        return true;
    }

    // What was learnt of the song at `position` of `levels`; false when another listing came.
    bool keepAt(const ListedLevels& levels, int position, const SongLoudnessFacts& facts) {
        std::lock_guard lock(mutex);
        if (listed.get() != &levels)
            return false;
        listed->set(position, facts);
        return true;
    }

    void keepLearnt(LevelStore& store) {
        for (;;) {
            std::pair<QByteArray, Entry> next;
            {
                std::lock_guard lock(mutex);
                if (toKeep.empty())
                    return;
                next = std::move(toKeep.front());
                toKeep.pop_front();
            }
            if (store.isOpen() && !store.put(next.first, next.second))
                tell(QStringLiteral("loudness index not kept: %1").arg(store.error()));
        }
    }

    // What the player measured, kept now that nothing else is to do.
    void keepLearntNow() {
        QString folder;
        {
            std::lock_guard lock(mutex);
            if (toKeep.empty())
                return;
            folder = listed ? listed->folder() : QString();
        }
        LevelStore store;
        QString why;
        if (!store.open(storeFile(folder), &why))
            tell(QStringLiteral("loudness index %1 not kept: %2").arg(storeFile(folder), why));
        keepLearnt(store);
    }

    void follow(const ListingJob& job) {
        // Open for the listing only: at rest the program holds no file and no page cache.
        LevelStore store;
        QString why;
        if (!store.open(storeFile(job.folder), &why))
            tell(QStringLiteral("loudness index %1 not kept: %2").arg(storeFile(job.folder), why));
        std::shared_ptr<ListedLevels> levels;
        {
            std::lock_guard lock(mutex);
            levels = listed;
        }
        std::vector<std::uint32_t> toRead;
        if (levels && levels->folder() == job.folder && levels->songs() == *job.songs) {
            if (!recheck(job, store, *levels, toRead))
                return;
        } else {
            levels = std::make_shared<ListedLevels>(job.folder, job.songs);
            if (!review(
                    job, store, *levels,
                    [&](int position, const Entry& row) { levels->set(position, row.facts); },
                    toRead))
                return;
            std::lock_guard lock(mutex);
            listed = levels;
        }
        readNew(job, store, *levels, toRead);
    }

    // The same listing again (the folder checked again): the levels held stay where the file
    // still keeps the song as it is, so that no second copy is made; the rest is read again.
    bool recheck(const ListingJob& job, LevelStore& store, ListedLevels& levels,
                 std::vector<std::uint32_t>& toRead) {
        std::vector<bool> held;
        {
            std::lock_guard lock(mutex);
            held = levels.knownSongs();
        }
        std::vector<bool> confirmed(held.size(), false);
        std::vector<std::pair<int, SongLoudnessFacts>> learnt; // kept, not held
        if (!review(
                job, store, levels,
                [&](int position, const Entry& row) {
                    confirmed[std::size_t(position)] = true;
                    // What is held may be newer than the file (the player's, not kept yet).
                    if (!held[std::size_t(position)])
                        learnt.emplace_back(position, row.facts);
                },
                toRead))
            return false;
        std::lock_guard lock(mutex);
        for (const auto& [position, facts] : learnt)
            if (!levels.known(position))
                levels.set(position, facts);
        for (std::size_t k = 0; k < confirmed.size(); ++k)
            if (!confirmed[k])
                levels.forget(int(k));
        return true;
    }

    // Walks the file and the listing side by side: a kept song whose file is as it was read
    // goes to `kept`; the other listed songs are to be read (in listing order); the songs no
    // longer listed, or changed, go from the file. False when cut short.
    template <typename Kept>
    bool review(const ListingJob& job, LevelStore& store, const ListedLevels& levels,
                const Kept& kept, std::vector<std::uint32_t>& toRead) {
        const std::atomic<bool>& cut = thread->cut();
        const std::vector<std::uint32_t>& order = levels.order();
        const QString prefix = job.folder + QLatin1Char('/');
        std::vector<QByteArray> gone;
        std::size_t next = 0;
        std::size_t rows = 0;
        if (store.isOpen())
            store.forEach([&](QByteArrayView name, const Entry& row) {
                if (rows++ % 256 == 0 && cut)
                    return false;
                const std::string_view wanted(name.data(), std::size_t(name.size()));
                while (next < order.size() && levels.nameAt(order[next]) < wanted)
                    toRead.push_back(order[next++]);
                bool same = false;
                for (; next < order.size() && levels.nameAt(order[next]) == wanted; ++next) {
                    const FileState now = fileState(prefix + levels.songs().at(int(order[next])));
                    if (now == FileState{row.size, row.modified}) {
                        kept(int(order[next]), row);
                        same = true;
                    } else {
                        toRead.push_back(order[next]);
                    }
                }
                if (!same)
                    gone.push_back(name.toByteArray());
                return true;
            });
        if (cut)
            return false;
        while (next < order.size())
            toRead.push_back(order[next++]);
        std::sort(toRead.begin(), toRead.end());
        if (store.isOpen() && !gone.empty() && !store.forget(gone))
            tell(QStringLiteral("loudness index not kept: %1").arg(store.error()));
        return true;
    }

    // Reads the listed songs not known yet, one at a time, keeping each at once.
    void readNew(const ListingJob& job, LevelStore& store, const ListedLevels& levels,
                 const std::vector<std::uint32_t>& toRead) {
        const std::atomic<bool>& cut = thread->cut();
        const QString prefix = job.folder + QLatin1Char('/');
        for (const std::uint32_t position : toRead) {
            keepLearnt(store);
            if (cut)
                return;
            {
                std::lock_guard lock(mutex);
                if (levels.known(int(position)))
                    continue; // read ahead meanwhile
            }
            const QString path = prefix + levels.songs().at(int(position));
            const FileState before = fileState(path);
            if (!before.found())
                continue; // gone since the listing
            Entry entry{before.size, before.modified, read(path, cut)};
            if (cut)
                return;
            if (keepAt(levels, int(position), entry.facts) && store.isOpen() &&
                !store.put(job.songs->utf8At(int(position)), entry))
                tell(QStringLiteral("loudness index not kept: %1").arg(store.error()));
        }
        keepLearnt(store);
    }
};

LoudnessIndex::LoudnessIndex(const QString& cacheFolder, LoudnessReader read)
    : shared_(std::make_shared<Shared>()) {
    shared_->cacheFolder = cacheFolder;
    shared_->read = std::move(read);
    Shared* shared = shared_.get();
    shared_->thread = std::make_unique<IndexThread>(IndexThread::Work{
        takeLowestPriority, [shared](const ListingJob& job) { shared->follow(job); },
        [shared] { shared->keepLearntNow(); }});
}

LoudnessIndex::~LoudnessIndex() {
    if (shared_->aheadThread.joinable()) {
        shared_->aheadCancel->store(true);
        shared_->aheadThread.join();
    }
    shared_->thread->stop();
}

QString LoudnessIndex::storeFileFor(const QString& musicFolder) const {
    return shared_->storeFile(musicFolder);
}

void LoudnessIndex::update(const QString& folder, const SongNames& songs) {
    shared_->thread->follow(ListingJob{folder, std::make_shared<const SongNames>(songs)});
}

void LoudnessIndex::ahead(const QString& name) {
    QString folder;
    {
        std::lock_guard lock(shared_->mutex);
        const auto& listed = shared_->listed;
        const int position = listed ? listed->placeOf(name.toUtf8()) : -1;
        if (position < 0 || listed->known(position))
            return;
        folder = listed->folder();
    }
    if (shared_->aheadThread.joinable()) {
        if (shared_->aheadName == name && !*shared_->aheadDone)
            return; // being read
        shared_->aheadCancel->store(true);
        shared_->aheadThread.join();
    }
    shared_->aheadCancel = std::make_shared<std::atomic<bool>>(false);
    shared_->aheadDone = std::make_shared<std::atomic<bool>>(false);
    shared_->aheadName = name;
    shared_->aheadThread = std::thread([shared = shared_.get(), folder, name,
                                        cancel = shared_->aheadCancel,
                                        done = shared_->aheadDone] {
            const struct Done {
                std::atomic<bool>& done;
                ~Done() { done = true; }
            } marked{*done};
            const QString path = folder + QLatin1Char('/') + name;
            const FileState before = fileState(path);
            if (!before.found())
                return;
            Entry entry{before.size, before.modified, shared->read(path, *cancel)};
            if (*cancel)
                return;
            if (shared->keep(folder, name.toUtf8(), entry, true))
                shared->thread->poke();
        });
}

void LoudnessIndex::learntAt(const QString& path, const SongLoudnessFacts& facts) {
    QString folder;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->listed)
            folder = shared_->listed->folder();
    }
    const QString prefix = folder + QLatin1Char('/');
    if (folder.isEmpty() || !path.startsWith(prefix))
        return;
    const FileState now = fileState(path);
    if (!now.found())
        return;
    if (shared_->keep(folder, path.mid(prefix.size()).toUtf8(),
                      Entry{now.size, now.modified, facts}, true))
        shared_->thread->poke();
}

SongLevels LoudnessIndex::levelsOf(const QString& folder, const QString& name) const {
    std::lock_guard lock(shared_->mutex);
    const auto& listed = shared_->listed;
    if (!listed || folder != listed->folder())
        return {};
    const int position = listed->placeOf(name.toUtf8());
    if (position < 0 || !listed->known(position))
        return {};
    return listed->levelsAt(position);
}

LoudnessIndex::Progress LoudnessIndex::progress() const {
    std::lock_guard lock(shared_->mutex);
    const auto& listed = shared_->listed;
    return listed ? Progress{listed->knownCount(), listed->songs().size()} : Progress{};
}

bool LoudnessIndex::waitUntilKnown(std::chrono::milliseconds most) const {
    return shared_->thread->waitUntilIdle(most);
}

} // namespace library
