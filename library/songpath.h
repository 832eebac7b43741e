#pragma once

#include <QString>

namespace library {

// The file to open for a song of the list: the music folder, "/" and the song's name (a path
// relative to the folder). Empty when the name could lead outside the folder: an empty or
// absolute name, or one with a ".." part between "/" or "\" (the player may read "\" as "/").
// Folders that the owner linked into the music folder count as inside: the list follows them.
QString SongPath(const QString& folder, const QString& name);

// The song name of a file given by a path: relative to the music folder, with "/", after
// resolving "." and ".." parts; empty when the path lies outside the folder. A relative
// path is read against `base` (itself relative to the current folder when not absolute).
QString SongNameOf(const QString& folder, const QString& base, const QString& path);

// SongNameOf for many paths against the same folder and base (a playlist's entries): the
// folder's real path is looked up once, not for every entry.
class SongNamer {
  public:
    SongNamer(const QString& folder, const QString& base);
    QString nameOf(const QString& path) const;

  private:
    QString roots_[2]; // the folder as named and as it really is; "" where there is none
    QString base_;     // absolute
};

} // namespace library
