#pragma once

#include <QString>

namespace player {

// A song file opened to be read by name without waiting on it: opened without blocking and
// held only if it is a regular file, so that a FIFO or a device put where a song was (or named
// like one) is never waited on. path() names the file held (a /proc/self/fd path), so that
// readers that open by name read the very file that was checked.
class RegularFile {
  public:
    explicit RegularFile(const QString& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Empty when not open.
    const QString& path() const { return path_; }

  private:
    int fd_ = -1;
    QString path_;
};

} // namespace player
