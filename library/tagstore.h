#pragma once

#include "library/sqlitelibrary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>

namespace library {

// A song as the store keeps it, texts in UTF-8: its name in the music folder, the size and
// modification time its tags were read at, the tags, and their searchable form (kept so that
// loading the index folds nothing).
struct StoredSong {
    QByteArray name;
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since the epoch
    QByteArray title;
    QByteArray artist;
    QByteArray album;
    int track = 0;
    QByteArray folded;
};

// A kept song as forEach() gives it: the same fields, pointing into the store's row, so that
// a listing of many songs copies nothing it does not keep. Valid only during the call.
struct StoredSongView {
    QByteArrayView name;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    QByteArrayView title;
    QByteArrayView artist;
    QByteArrayView album;
    int track = 0;
    QByteArrayView folded;
};

// One music folder's tags in an SQLite file. The file is only a cache: one that cannot be
// read, or that another version of the program made, is made anew. Several processes may use
// one file at once (write-ahead log, waits for a busy file). Every text goes in as a bound
// parameter. SQLite is loaded only while a file is open. One thread at a time.
class TagStore {
  public:
    TagStore() = default;
    ~TagStore();
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;

    // Opens the file, making it and its folder when missing. A file that cannot be read as
    // ours is replaced, and `remade` (when given) says why. False, with the reason, when no
    // usable file can be had.
    bool open(const QString& file, QString* why, QString* remade = nullptr);
    // Replaces the file with an empty one (after reading it failed); false with the reason.
    bool remake(QString* why);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Calls `song` for every kept song, ordered by the bytes of its name, until it returns
    // false; false with the reason when the file cannot be read.
    bool forEach(const std::function<bool(const StoredSongView&)>& song, QString* why);

    // Changes go in batches: begin(), put() and forget() any number of times, commit().
    bool begin(QString* why);
    bool put(const StoredSong& song, QString* why);
    bool forget(QByteArrayView name, QString* why);
    bool commit(QString* why);
    // Drops an unfinished batch.
    void rollback();

    // The file format this program reads and writes.
    static constexpr int kVersion = 1;

  private:
    enum class Opened { Ok, Unusable, Failed };
    Opened openFile(QString* why);
    bool prepare(QString* why);
    QString error() const;
    bool exec(const char* sql, QString* why);

    QString file_;
    Sqlite::Lease sql_; // while a file is open
    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* forget_ = nullptr;
};

} // namespace library
