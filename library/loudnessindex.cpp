#include "library/loudnessindex.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace library {

namespace {

// A song as kept: the file's size and modification time it was read at, and what was learnt.
struct Entry {
    std::int64_t size = -1;
    std::int64_t modified = 0;
    SongLoudnessFacts facts;
};

struct FileState {
    std::int64_t size = -1; // -1: not there
    std::int64_t modified = 0;
};

FileState fileState(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_size, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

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
        sqlite3_finalize(put_);
        put_ = nullptr;
        if (db_)
            sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    bool isOpen() const { return db_ != nullptr; }

    bool forEach(const std::function<void(const QString& name, const Entry&)>& row) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "SELECT name, size, modified, lufs, peak, album_lufs, album_peak,"
                               " seconds, album FROM songs",
                               -1, &statement, nullptr) != SQLITE_OK)
            return false;
        int code;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            Entry entry;
            entry.size = sqlite3_column_int64(statement, 1);
            entry.modified = sqlite3_column_int64(statement, 2);
            entry.facts.track = {real(statement, 3), real(statement, 4)};
            entry.facts.album = {real(statement, 5), real(statement, 6)};
            entry.facts.seconds = sqlite3_column_double(statement, 7);
            entry.facts.albumName = text(statement, 8);
            row(text(statement, 0), entry);
        }
        sqlite3_finalize(statement);
        return code == SQLITE_DONE;
    }

    bool put(const QString& name, const Entry& entry) {
        sqlite3_reset(put_);
        bindText(1, name);
        sqlite3_bind_int64(put_, 2, entry.size);
        sqlite3_bind_int64(put_, 3, entry.modified);
        bindReal(4, entry.facts.track.lufs);
        bindReal(5, entry.facts.track.peakDb);
        bindReal(6, entry.facts.album.lufs);
        bindReal(7, entry.facts.album.peakDb);
        sqlite3_bind_double(put_, 8, entry.facts.seconds);
        bindText(9, entry.facts.albumName);
        return sqlite3_step(put_) == SQLITE_DONE;
    }

    bool forget(const std::vector<QString>& names) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, "DELETE FROM songs WHERE name = ?1", -1, &statement,
                               nullptr) != SQLITE_OK)
            return false;
        bool ok = exec("BEGIN IMMEDIATE");
        for (std::size_t i = 0; ok && i < names.size(); ++i) {
            sqlite3_reset(statement);
            const QByteArray utf8 = names[i].toUtf8();
            sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(statement) == SQLITE_DONE;
        }
        sqlite3_finalize(statement);
        if (ok && exec("COMMIT"))
            return true;
        exec("ROLLBACK");
        return false;
    }

    QString error() const {
        return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
    }

    static constexpr int kVersion = 1;

  private:
    bool openFile(const QString& file, QString* why) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(folder)) {
            *why = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            *why = error();
            return false;
        }
        sqlite3_busy_timeout(db_, 5000);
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
        if (sqlite3_prepare_v2(db_,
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
        if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            found = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return found;
    }

    bool exec(const char* sql) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    static double real(sqlite3_stmt* statement, int column) {
        return sqlite3_column_type(statement, column) == SQLITE_NULL
                   ? std::numeric_limits<double>::quiet_NaN()
                   : sqlite3_column_double(statement, column);
    }
    static QString text(sqlite3_stmt* statement, int column) {
        return QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    }
    void bindText(int parameter, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(put_, parameter, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // An unknown level is kept as NULL.
    void bindReal(int parameter, double value) {
        if (std::isfinite(value))
            sqlite3_bind_double(put_, parameter, value);
        else
            sqlite3_bind_null(put_, parameter);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
};

struct Job {
    QString folder;
    std::shared_ptr<const SongNames> songs;
};

QString folderOf(const QString& name) {
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : name.left(slash);
}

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
    std::condition_variable wake;
    mutable std::condition_variable idle;
    // Guarded by mutex.
    std::optional<Job> pending;
    bool busy = false;
    bool stopping = false;
    QString folder;                               // of the last listing
    std::shared_ptr<const SongNames> songs;       // the last listing
    QHash<QString, Entry> known;                  // its songs known so far
    QHash<QString, std::vector<int>> folders;     // its songs by their folder
    std::deque<std::pair<QString, Entry>> toKeep; // learnt elsewhere, to go into the file
    bool told = false;

    // Set to cut a song's reading short: a new listing or the end.
    std::atomic<bool> cancel{false};
    std::thread thread;

    // The program's thread only.
    std::thread aheadThread;
    std::shared_ptr<std::atomic<bool>> aheadCancel;
    QString aheadName;
    std::shared_ptr<std::atomic<bool>> aheadDone;

    QString storeFile(const QString& musicFolder) const {
        const QByteArray key = QFileInfo(musicFolder).absoluteFilePath().toUtf8();
        const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
        return cacheFolder + QStringLiteral("/loudness-") + QString::fromLatin1(hash.left(20)) +
               QStringLiteral(".sqlite");
    }

    void tell(const QString& message) {
        std::lock_guard lock(mutex);
        if (!told)
            std::fprintf(stderr, "quorvel: %s\n", qPrintable(message));
        told = true;
    }

    // The song as it is now, with what was learnt; false when it is not of the listing.
    bool keep(const QString& listing, const QString& name, const Entry& entry, bool toFile) {
        std::lock_guard lock(mutex);
        if (listing != folder || !songs || songs->indexOf(name) < 0)
            return false;
        known.insert(name, entry);
        if (toFile)
            toKeep.emplace_back(name, entry);
        return true;
    }

    void keepLearnt(LevelStore& store) {
        for (;;) {
            std::pair<QString, Entry> next;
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

    void loop() {
        takeLowestPriority();
        for (;;) {
            Job job;
            QString keptFolder;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return pending || stopping || !toKeep.empty(); });
                if (stopping)
                    return;
                if (!pending) {
                    keptFolder = folder;
                    lock.unlock();
                    // What the player measured, kept now that nothing else is to do.
                    LevelStore store;
                    QString why;
                    if (!store.open(storeFile(keptFolder), &why))
                        tell(QStringLiteral("loudness index %1 not kept: %2")
                                 .arg(storeFile(keptFolder), why));
                    keepLearnt(store);
                    continue;
                }
                job = std::move(*pending);
                pending.reset();
                busy = true;
                cancel = false;
            }
            {
                // Open for the job only: at rest the program holds no file and no page cache.
                LevelStore store;
                run(job, store);
            }
#ifdef __GLIBC__
            // The decoders' and the file's buffers, freed, would otherwise stay in this
            // thread's heap.
            malloc_trim(0);
#endif
            std::lock_guard lock(mutex);
            busy = false;
            if (!pending)
                idle.notify_all();
        }
    }

    void run(const Job& job, LevelStore& store) {
        QString why;
        if (!store.open(storeFile(job.folder), &why))
            tell(QStringLiteral("loudness index %1 not kept: %2").arg(storeFile(job.folder), why));
        QHash<QString, Entry> rows;
        if (store.isOpen())
            store.forEach([&](const QString& name, const Entry& entry) { rows.insert(name, entry); });

        const SongNames& songs = *job.songs;
        const QString prefix = job.folder + QLatin1Char('/');
        QHash<QString, Entry> found;
        QHash<QString, std::vector<int>> folders;
        std::vector<int> toRead;
        for (int i = 0; i < songs.size(); ++i) {
            if (i % 256 == 0 && cancel)
                return;
            const QString name = songs.at(i);
            folders[folderOf(name)].push_back(i);
            const auto row = rows.constFind(name);
            if (row != rows.cend()) {
                const FileState now = fileState(prefix + name);
                if (now.size == row->size && now.modified == row->modified) {
                    found.insert(name, *row);
                    rows.erase(row);
                    continue;
                }
            }
            toRead.push_back(i);
        }
        // What is no longer listed, or changed, goes from the file.
        std::vector<QString> gone;
        for (auto row = rows.cbegin(); row != rows.cend(); ++row)
            if (!found.contains(row.key()))
                gone.push_back(row.key());
        rows.clear();
        if (store.isOpen() && !gone.empty() && !store.forget(gone))
            tell(QStringLiteral("loudness index not kept: %1").arg(store.error()));
        {
            std::lock_guard lock(mutex);
            folder = job.folder;
            this->songs = job.songs;
            known = std::move(found);
            this->folders = std::move(folders);
        }

        for (const int i : toRead) {
            keepLearnt(store);
            if (cancel)
                return;
            const QString name = songs.at(i);
            {
                std::lock_guard lock(mutex);
                if (known.contains(name))
                    continue; // read ahead meanwhile
            }
            Entry entry;
            const FileState before = fileState(prefix + name);
            if (before.size < 0)
                continue; // gone since the listing
            entry.facts = read(prefix + name, cancel);
            if (cancel)
                return;
            entry.size = before.size;
            entry.modified = before.modified;
            if (keep(job.folder, name, entry, false) && store.isOpen() && !store.put(name, entry))
                tell(QStringLiteral("loudness index not kept: %1").arg(store.error()));
        }
        keepLearnt(store);
    }
};

LoudnessIndex::LoudnessIndex(const QString& cacheFolder, LoudnessReader read)
    : shared_(std::make_shared<Shared>()) {
    shared_->cacheFolder = cacheFolder;
    shared_->read = std::move(read);
    shared_->thread = std::thread([shared = shared_.get()] { shared->loop(); });
}

LoudnessIndex::~LoudnessIndex() {
    if (shared_->aheadThread.joinable()) {
        shared_->aheadCancel->store(true);
        shared_->aheadThread.join();
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->cancel = true;
    }
    shared_->wake.notify_all();
    shared_->thread.join();
}

QString LoudnessIndex::storeFileFor(const QString& musicFolder) const {
    return shared_->storeFile(musicFolder);
}

void LoudnessIndex::update(const QString& folder, const SongNames& songs) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->pending = Job{folder, std::make_shared<const SongNames>(songs)};
        shared_->cancel = true;
    }
    shared_->wake.notify_all();
}

void LoudnessIndex::ahead(const QString& name) {
    QString folder;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->songs || shared_->known.contains(name) || shared_->songs->indexOf(name) < 0)
            return;
        folder = shared_->folder;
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
            Entry entry;
            const FileState before = fileState(path);
            if (before.size < 0)
                return;
            entry.facts = shared->read(path, *cancel);
            if (*cancel)
                return;
            entry.size = before.size;
            entry.modified = before.modified;
            if (shared->keep(folder, name, entry, true))
                shared->wake.notify_all();
        });
}

void LoudnessIndex::learntAt(const QString& path, const SongLoudnessFacts& facts) {
    QString folder;
    {
        std::lock_guard lock(shared_->mutex);
        folder = shared_->folder;
    }
    const QString prefix = folder + QLatin1Char('/');
    if (folder.isEmpty() || !path.startsWith(prefix))
        return;
    const QString name = path.mid(prefix.size());
    const FileState now = fileState(path);
    if (now.size < 0)
        return;
    if (shared_->keep(folder, name, Entry{now.size, now.modified, facts}, true))
        shared_->wake.notify_all();
}

SongLevels LoudnessIndex::levelsOf(const QString& folder, const QString& name) const {
    std::lock_guard lock(shared_->mutex);
    if (folder != shared_->folder)
        return {};
    const auto entry = shared_->known.constFind(name);
    if (entry == shared_->known.cend())
        return {};
    SongLevels levels{entry->facts.track, entry->facts.album};
    const QString& album = entry->facts.albumName;
    if (levels.album.known() || album.isEmpty())
        return levels;
    std::vector<std::pair<LoudnessLevel, double>> members;
    for (const int i : shared_->folders.value(folderOf(name))) {
        const auto other = shared_->known.constFind(shared_->songs->at(i));
        if (other == shared_->known.cend())
            return levels; // the album is not known whole yet
        if (other->facts.albumName == album)
            members.emplace_back(other->facts.track, other->facts.seconds);
    }
    levels.album = combinedLoudness(members);
    return levels;
}

LoudnessIndex::Progress LoudnessIndex::progress() const {
    std::lock_guard lock(shared_->mutex);
    return {int(shared_->known.size()), shared_->songs ? shared_->songs->size() : 0};
}

bool LoudnessIndex::waitUntilKnown(std::chrono::milliseconds most) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_for(lock, most,
                                  [this] { return !shared_->pending && !shared_->busy; });
}

} // namespace library
