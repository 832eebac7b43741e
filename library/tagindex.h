#pragma once

#include "library/indexedtags.h"
#include "library/songnames.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace library {

// The songs' tags, kept so that a song can be found by title, artist and album without
// reading its file at each search. After each listing the index looks at the listed songs
// on a thread of its own (a large listing's files on a few at once): tags of songs that are
// new or changed (size or modification time) are read with the given reader, songs that are
// gone are forgotten. What it learns is kept in an SQLite file per music folder in the cache
// folder, so the next start reads only what changed. A read that hangs (a hung network
// share) costs the index that song only. The file is only a cache: without it
// (unwritable, damaged, full disk) the index keeps the tags in memory and says so once.
//
// Made and used on one thread (the program's); searches never wait for the index's thread.
class TagIndex : public QObject {
    Q_OBJECT
  public:
    // `cacheFolder`: where the files go (made when missing). `read` runs on the index's thread.
    TagIndex(const QString& cacheFolder, TagReader read, QObject* parent = nullptr);
    // Stops the index's thread after the file it is reading.
    ~TagIndex() override;

    // The index's folder in the user's cache folder ($XDG_CACHE_HOME/quorvel).
    static QString defaultCacheFolder();
    // The file that keeps a music folder's tags.
    QString storeFileFor(const QString& musicFolder) const;

    // A listing of the music folder: the index follows it in the background. A listing given
    // while the last one is still being indexed replaces it.
    void update(const QString& folder, const SongNames& songs);

    // The names of the songs of the last listing of `folder` whose title, artist or album
    // holds `text`, ignoring case and accents (SearchFold), in listing order. Only songs
    // already indexed take part; none for an empty text.
    QStringList namesMatching(const QString& folder, const QString& text) const;
    // The indexed tags of a song of the last listing of `folder`; none while it is not indexed.
    std::optional<IndexedTags> tagsOf(const QString& folder, const QString& name) const;

    // How long one song's tags may take to read (10 s unless set): a song that takes longer
    // is left out, and the next listing tries it again. Set before the first update().
    void setReadLimit(std::chrono::milliseconds limit);

    // Waits until the last listing given is fully indexed; false when that took longer.
    // For tests and benchmarks: the program itself never waits for the index.
    bool waitUntilIndexed(std::chrono::milliseconds most) const;

  signals:
    // More songs can be found (emitted on the index's thread).
    void indexed();
    // The file cannot be used, or had to be made anew: once for each new trouble, which
    // names the file and the reason (emitted on the index's thread).
    void trouble(const QString& message);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace library
