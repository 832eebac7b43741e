#pragma once

#include <QString>

#include <functional>

namespace library {

// What the tag index keeps of a song besides its name: empty texts and track 0 where the
// song's tags say nothing.
struct IndexedTags {
    QString title;
    QString artist;
    QString album;
    int track = 0;

    bool operator==(const IndexedTags&) const = default;
};

// Reads one file's tags; all empty for a file without tags or one that cannot be read.
// Runs on the index's own thread.
using TagReader = std::function<IndexedTags(const QString& path)>;

} // namespace library
