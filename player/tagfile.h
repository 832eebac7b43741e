#pragma once

#include "player/songformat.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace TagLib {
class File;
class FileStream;
} // namespace TagLib

namespace player {

// A song opened for its tags with TagLib, as the class its first bytes call for (TagLib alone
// would go by the name). Each holds its own file, so threads may each read one at once.
class TagFile {
  public:
    explicit TagFile(const QString& path);
    ~TagFile();
    TagFile(const TagFile&) = delete;
    TagFile& operator=(const TagFile&) = delete;

    SongFormat format() const { return format_; }
    // The opened file, of the class that format() names; null when it could not be read.
    TagLib::File* file() const { return file_.get(); }

  private:
    SongFormat format_ = SongFormat::Unknown;
    QByteArray name_; // TagLib keeps a pointer to the name
    std::unique_ptr<TagLib::FileStream> stream_;
    std::unique_ptr<TagLib::File> file_;
};

} // namespace player
