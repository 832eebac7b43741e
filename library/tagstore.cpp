/*
 * Keeps song tags as rows of one SQLite table, reached through function pointers held by a lease
 * on the library. open() tries the file through openFile(), whose three-way answer decides whether
 * it is used, given up, or deleted and made again by remake(). A successful open leaves two
 * prepared statements that put() and forget() run again for each song, between begin() and
 * commit(). forEach() prepares its own statement and hands out views into the current row. The
 * lease, connection and statements are one shared state, which close() releases together.
 */
#include "library/tagstore.h"

#include "library/sqlitelibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace library {

namespace {

// How long a write waits for another process's write to end before giving up this batch.
constexpr int kBusyWaitMs = 5000;

// The column's bytes as SQLite holds them, valid until the next step.
QByteArrayView textColumn(const Sqlite::Lease& sql, sqlite3_stmt* statement, int column) {
    // The pointer is asked for before the length, the order SQLite advises, so that no conversion
    // can come between the two.
    const auto* text = static_cast<const char*>(sql->column_blob(statement, column));
    return QByteArrayView(text, sql->column_bytes(statement, column));
}

void bindText(const Sqlite::Lease& sql, sqlite3_stmt* statement, int parameter,
              const QByteArray& utf8) {
    sql->bind_text(statement, parameter, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// A step that found the file not to be a database at all, or a damaged one.
bool unreadable(int code) {
    // Extended codes keep the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and 779
    // & 0xff gives 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace

TagStore::~TagStore() {
    close();
}

void TagStore::close() {
    if (!sql_)
        return;
    // Statements go before their connection, and the lease last, since it supplies the functions
    // called here. Finalizing a null statement does nothing, so a half-finished open can be closed
    // too.
    sql_->finalize(put_);
    sql_->finalize(forget_);
    put_ = forget_ = nullptr;
    if (db_)
        sql_->close_v2(db_);
    db_ = nullptr;
    sql_ = {}; // the library goes once no other file is open
}

QString TagStore::error() const {
    // SQLite leaves the handle null only when it cannot allocate one; after other failed opens the
    // handle exists and carries the message.
    return db_ ? QString::fromUtf8(sql_->errmsg(db_)) : QStringLiteral("out of memory");
}

bool TagStore::exec(const char* sql, QString* why) {
    if (sql_->exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    if (why)
        *why = error();
    return false;
}

bool TagStore::open(const QString& file, QString* why, QString* remade) {
    close();
    file_ = file;
    QString reason;
    switch (openFile(&reason)) {
    case Opened::Ok:
        return true;
    case Opened::Failed:
        close();
        *why = reason;
        return false;
    // Only this outcome deletes the file. A failure such as a busy file or a missing folder must
    // not cost the tags already kept.
    case Opened::Unusable:
        break;
    }
    if (!remake(why))
        return false;
    if (remade)
        *remade = reason;
    return true;
}

bool TagStore::remake(QString* why) {
    close();
    // The side files must go too: SQLite could otherwise apply a leftover journal or log to the
    // new database.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString part = file_ + QLatin1String(suffix);
        if (QFile::exists(part) && !QFile::remove(part)) {
            *why = QStringLiteral("cannot replace %1").arg(part);
            return false;
        }
    }
    QString reason;
    // Tried once only: a new file that is again unusable counts as a failure, so this cannot loop.
    if (openFile(&reason) == Opened::Ok)
        return true;
    close();
    *why = reason;
    return false;
}

TagStore::Opened TagStore::openFile(QString* why) {
    const QString folder = QFileInfo(file_).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot make the folder %1").arg(folder);
        return Opened::Failed;
    }
    if (!sql_ && !(sql_ = Sqlite::acquire(why)))
        return Opened::Failed;
    const int opened =
        sql_->open_v2(QFile::encodeName(file_).constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        *why = error();
        return Opened::Failed;
    }
    sql_->extended_result_codes(db_, 1);
    sql_->busy_timeout(db_, kBusyWaitMs);

    // Leaves `value` alone on failure and turns SQLITE_ROW into SQLITE_OK, so callers have one
    // success code to test.
    const auto version = [this](int* value) {
        sqlite3_stmt* statement = nullptr;
        int code = sql_->prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr);
        if (code == SQLITE_OK) {
            code = sql_->step(statement);
            if (code == SQLITE_ROW) {
                *value = sql_->column_int(statement, 0);
                code = SQLITE_OK;
            }
        }
        sql_->finalize(statement);
        return code;
    };
    int found = 0;
    // Opening does not yet read the file, so this first query is where a damaged or foreign file
    // shows. A newly made file answers 0.
    int code = version(&found);
    if (code != SQLITE_OK) {
        *why = unreadable(code) ? QStringLiteral("it could not be read") : error();
        return unreadable(code) ? Opened::Unusable : Opened::Failed;
    }
    if (found == 0) {
        // New: several processes may get here at once, so the making is one write that
        // looks again once it holds the file.
        exec("PRAGMA journal_mode=WAL", nullptr); // stays the default journal where refused
        if (!exec("BEGIN IMMEDIATE", why))
            return Opened::Failed;
        // If two processes both read 0, the second waits at BEGIN IMMEDIATE until the first
        // commits, then reads 1 here and skips the making.
        code = version(&found);
        if (code == SQLITE_OK && found == 0) {
            // The table and the version number are committed together, so no other process sees
            // the number without the table.
            const bool made =
                exec("CREATE TABLE IF NOT EXISTS songs (name TEXT PRIMARY KEY NOT NULL,"
                     " size INTEGER NOT NULL, modified INTEGER NOT NULL, title TEXT NOT NULL,"
                     " artist TEXT NOT NULL, album TEXT NOT NULL, track INTEGER NOT NULL,"
                     " folded TEXT NOT NULL)"
                     " WITHOUT ROWID",
                     why) &&
                exec("PRAGMA user_version = 1", why);
            static_assert(kVersion == 1, "the made file says which version made it");
            if (!made) {
                exec("ROLLBACK", nullptr);
                return Opened::Failed;
            }
            found = kVersion;
        }
        if (!exec("COMMIT", why)) {
            exec("ROLLBACK", nullptr);
            return Opened::Failed;
        }
    }
    if (found != kVersion) {
        *why = QStringLiteral("another version of the program made it");
        return Opened::Unusable;
    }
    // With the write-ahead log this may lose the latest commits at a power cut but does not damage
    // the file, which is enough for a cache.
    exec("PRAGMA synchronous = NORMAL", nullptr);
    // A small page cache: the index reads the file front to back and writes in name order, so
    // SQLite's default 2 MB would only add to the program's peak while a large folder is checked.
    exec("PRAGMA cache_size = -256", nullptr);
    // The file is not mapped (SQLite's default): while a listing reads every row, a mapped
    // file's pages would count in the program's resident size, 12 MB for 100,000 songs, and
    // reading through SQLite's small cache is hardly slower.
    if (!prepare(why))
        return Opened::Unusable;
    return Opened::Ok;
}

// Preparing also checks the table's shape: a `songs` table lacking one of these columns fails
// here, and openFile() then reports the file as unusable. If only the second statement fails,
// close() frees the first.
bool TagStore::prepare(QString* why) {
    const bool ok =
        sql_->prepare_v2(db_,
                           "INSERT OR REPLACE INTO songs (name, size, modified, title, artist,"
                           " album, track, folded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           -1, &put_, nullptr) == SQLITE_OK &&
        sql_->prepare_v2(db_, "DELETE FROM songs WHERE name = ?1", -1, &forget_, nullptr) ==
            SQLITE_OK;
    if (!ok)
        *why = error();
    return ok;
}

bool TagStore::forEach(const std::function<bool(const StoredSongView&)>& song, QString* why) {
    sqlite3_stmt* statement = nullptr;
    // The table is stored by its primary key, so this order needs no separate sort. A failed
    // prepare skips the loop and is reported below.
    int code = sql_->prepare_v2(db_,
                                  "SELECT name, size, modified, title, artist, album, track,"
                                  " folded FROM songs ORDER BY name",
                                  -1, &statement, nullptr);
    StoredSongView row;
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = sql_->step(statement);
        if (code != SQLITE_ROW)
            break;
        row.name = textColumn(sql_, statement, 0);
        row.size = sql_->column_int64(statement, 1);
        row.modified = sql_->column_int64(statement, 2);
        row.title = textColumn(sql_, statement, 3);
        row.artist = textColumn(sql_, statement, 4);
        row.album = textColumn(sql_, statement, 5);
        row.track = sql_->column_int(statement, 6);
        row.folded = textColumn(sql_, statement, 7);
        if (!song(row)) {
            // Stopping at the callback's wish counts as success, just like reaching the last row.
            code = SQLITE_DONE;
            break;
        }
    }
    if (code != SQLITE_DONE && why)
        *why = error();
    sql_->finalize(statement);
    return code == SQLITE_DONE;
}

// Takes the write lock at once, waiting up to kBusyWaitMs, so a batch meets another writer here
// and not halfway through its changes.
bool TagStore::begin(QString* why) {
    return exec("BEGIN IMMEDIATE", why);
}

bool TagStore::put(const StoredSong& song, QString* why) {
    // A statement that has been stepped must be reset before it takes new values. All eight are
    // bound each time, so nothing carries over from the previous song.
    sql_->reset(put_);
    bindText(sql_, put_, 1, song.name);
    sql_->bind_int64(put_, 2, song.size);
    sql_->bind_int64(put_, 3, song.modified);
    bindText(sql_, put_, 4, song.title);
    bindText(sql_, put_, 5, song.artist);
    bindText(sql_, put_, 6, song.album);
    sql_->bind_int(put_, 7, song.track);
    bindText(sql_, put_, 8, song.folded);
    if (sql_->step(put_) == SQLITE_DONE)
        return true;
    *why = error();
    return false;
}

bool TagStore::forget(QByteArrayView name, QString* why) {
    sql_->reset(forget_);
    sql_->bind_text(forget_, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    // Deleting a name that is not kept also ends in SQLITE_DONE, so it succeeds.
    if (sql_->step(forget_) == SQLITE_DONE)
        return true;
    *why = error();
    return false;
}

bool TagStore::commit(QString* why) {
    if (exec("COMMIT", why))
        return true;
    // A failed COMMIT can leave the transaction open, which would make the next begin() fail.
    // `why` is already filled by then.
    rollback();
    return false;
}

void TagStore::rollback() {
    // SQLite ends the transaction itself after some errors, such as a full disk; autocommit is
    // then on again and there is nothing to roll back.
    if (db_ && !sql_->get_autocommit(db_))
        exec("ROLLBACK", nullptr);
}

} // namespace library
