#pragma once

#include "common/songtags.h"

#include <QString>

#include <functional>

namespace library {

// What the tag index keeps of a song besides its name: its tags as the player reads them.
using IndexedTags = common::SongTags;

// Reads one file's tags; all empty for a file without tags or one that cannot be read.
// Runs on the index's own thread.
using TagReader = std::function<IndexedTags(const QString& path)>;

} // namespace library
