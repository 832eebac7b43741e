#pragma once

#include <QString>

namespace player {

// The file that a song path names. The song commands join folder and name with "\": where the
// path is no file as it stands, the first such separator that leads from a folder to an
// existing file reads as "/". A "\" inside a file name stays, so a name cannot lead out of
// its folder.
QString songFile(const QString& path);

} // namespace player
