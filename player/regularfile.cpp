/*
 * Checks the type on the open descriptor, not on the name, so replacing the file at that path
 * afterwards changes nothing; path() works only while the object lives.
 */
#include "player/regularfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

RegularFile::RegularFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    path_ = QStringLiteral("/proc/self/fd/%1").arg(fd);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace player
