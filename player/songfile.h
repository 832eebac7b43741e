#pragma once

#include <QString>

namespace player {

// The file that a song path names. Paths joined with "\" (as the commands once joined
// folder and name; they use "/" now) still play: where the path is no file as it stands,
// the first such separator that leads from a folder to an existing file reads as "/". A
// "\" inside a file name stays, so a name cannot lead out of its folder.
QString songFile(const QString& path);

} // namespace player
