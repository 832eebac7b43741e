#pragma once

#include <QString>
#include <QStringList>

namespace library {

// The songs of a playlist file (".m3u", ".m3u8") of the music folder, as song names relative
// to the folder, in the file's order. Blank lines and comments ("#EXTM3U", "#EXTINF:…") are
// left out; a relative entry is read against the playlist's own folder, a "file://" address
// as the file it names, "\" as "/" where only that names a file; entries outside the music
// folder or naming no file are left out. Text that is not valid UTF-8 is read as
// Windows-1252. Empty when the playlist cannot be read.
QStringList ReadPlaylist(const QString& folder, const QString& playlistName);

} // namespace library
