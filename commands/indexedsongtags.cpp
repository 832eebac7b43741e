/*
 * Supplies the tag index with a way to read a song, and finds the open song's tags by asking the
 * player before the index.
 */
#include "commands/indexedsongtags.h"

#include "player/songtags.h"

namespace commands {

library::TagReader SongTagReader() {
    return [](const QString& path) { return player::ReadSongTags(path); };
}

player::SongTags PlayingSongTags(const player::MediaPlayer& player, const library::SongList& songs,
                                 const library::TagIndex* index) {
    const player::SongTags own = player.tags();
    // One filled field is enough to keep the player's tags whole; the two sources are not mixed.
    if (own != player::SongTags() || !index)
        return own;
    // Songs are opened as the folder, "/" and their name.
    const QString file = player.currentFile();
    const QString folder = songs.folder();
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (!file.startsWith(prefix))
        return own;
    return index->tagsOf(folder, file.mid(prefix.size())).value_or(own);
}

} // namespace commands
