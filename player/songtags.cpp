/*
 * Opens the path as a regular file first, then has the leased format module read its tags, copying
 * the texts while the lease is still held.
 */
#include "player/songtags.h"

#include "player/formatmodule.h"
#include "player/regularfile.h"

namespace player {

SongTags ReadSongTags(const QString& path) {
    const RegularFile file(path);
    if (!file.isOpen())
        return {};
    const FormatModule::Lease formats = FormatModule::shared().acquire(nullptr);
    if (!formats)
        return {};
    const SongTags tags = formats->readTags(file.path());
    return {FormatModule::copied(tags.title), FormatModule::copied(tags.artist),
            FormatModule::copied(tags.album), tags.track};
}

} // namespace player
