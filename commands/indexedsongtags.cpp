/*
 * Joins the player's tag reading to the library's index: one function hands the index a reader
 * built on the player, the other gives the open song's tags and turns to the index only where the
 * player has none.
 */
#include "commands/indexedsongtags.h"

#include "player/songtags.h"

namespace commands {

library::TagReader SongTagReader() {
    return [](const QString& path) {
        const player::SongTags tags = player::ReadSongTags(path);
        return library::IndexedTags{tags.title, tags.artist, tags.album, tags.track};
    };
}

player::SongTags PlayingSongTags(const player::MediaPlayer& player, const library::SongList& songs,
                                 const library::TagIndex* index) {
    const player::SongTags own = player.tags();
    if (own != player::SongTags() || !index)
        return own;
    // Songs are opened as the folder, "/" and their name.
    const QString file = player.currentFile();
    const QString folder = songs.folder();
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // A file opened from outside the listed folder has no name relative to it, so the index cannot
    // be asked.
    if (!file.startsWith(prefix))
        return own;
    const std::optional<library::IndexedTags> indexed =
        index->tagsOf(folder, file.mid(prefix.size()));
    if (!indexed)
        return own;
    return player::SongTags{indexed->title, indexed->artist, indexed->album, indexed->track};
}

} // namespace commands
