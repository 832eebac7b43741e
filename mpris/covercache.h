#pragma once

#include <QString>

namespace mpris {

// Album covers as the media panel takes them: a file:// address of a picture in the user's
// cache folder. Each picture is written once, named by its content, so the songs of an album
// share one file and a song played again writes nothing.
class CoverCache {
  public:
    // Pictures go to `folder`; by default "quorvel/covers" in the user's cache folder
    // ($XDG_CACHE_HOME, else ~/.cache).
    explicit CoverCache(QString folder = {});

    // The address of the song's cover (see player::ReadCoverArt); empty when it has none or
    // the picture cannot be written. The last song's answer is kept, as the panel asks often.
    QString urlFor(const QString& songPath);

  private:
    QString folder_;
    QString lastSong_;
    QString lastUrl_;
};

} // namespace mpris
