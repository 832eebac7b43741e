/*
 * Works out where the player's kept state lives, writes it so that a crash leaves a whole file,
 * and reads it back. The path comes from the environment and the settings file given, if any.
 * Writing goes through a temporary file and a rename, while loading hands the bytes to
 * readKeptState and moves a file it cannot use aside. Failures come back as text for the caller to
 * show, and nothing here is held between calls.
 */
#include "library/statefile.h"

#include "library/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace library {

namespace {

QString reasonOf(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor closed at the end of its scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A write may take only part of the bytes, so the loop goes on from `done`; a signal's
// interruption is retried, and a result of 0 counts as failure so that the loop cannot spin.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString keptStateFolder(const QString& xdgStateHome, const QString& home) {
    // A relative XDG_STATE_HOME is invalid and to be ignored.
    const QString base = QDir::isAbsolutePath(xdgStateHome)
                             ? xdgStateHome
                             : QDir(home).filePath(QStringLiteral(".local/state"));
    return QDir::cleanPath(base + QStringLiteral("/quorvel"));
}

QString keptStatePath(const QString& folder, const QString& givenSettings) {
    if (givenSettings.isEmpty())
        return folder + QStringLiteral("/state");
    // The path is made absolute first, so a relative and an absolute spelling of one file give the
    // same hash. It is padded to 16 hex digits: a hash of 0x2a gives "state-000000000000002a".
    const QByteArray id = QFile::encodeName(QFileInfo(givenSettings).absoluteFilePath());
    return folder + QStringLiteral("/state-") +
           QString::number(qulonglong(stableHash(id)), 16).rightJustified(16, QLatin1Char('0'));
}

QString keptStatePath(const QString& givenSettings) {
    return keptStatePath(keptStateFolder(qEnvironmentVariable("XDG_STATE_HOME"), QDir::homePath()),
                         givenSettings);
}

bool keepsState(const QString& setting) {
    const QString value = setting.trimmed().toLower();
    return value != QLatin1String("off") && value != QLatin1String("no") &&
           value != QLatin1String("false") && value != QLatin1String("0");
}

bool writeFileSynced(const QString& path, const QByteArray& bytes, QString* reason) {
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeFolder(folder, reason))
        return false;
    const QByteArray target = QFile::encodeName(path);
    // In the same folder as the target, since rename() cannot move a file across file systems.
    const QByteArray temporary = target + ".new";
    {
        Descriptor out{
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (out.fd < 0)
            return fail(reasonOf(errno));
        if (!writeAll(out.fd, bytes) || ::fsync(out.fd) != 0) {
            // Taken before unlink(), which may overwrite errno.
            const int error = errno;
            ::unlink(temporary.constData());
            return fail(reasonOf(error));
        }
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return fail(reasonOf(error));
    }
    // The rename itself reaches the disk with the folder's entry.
    Descriptor dir{
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0)
        ::fsync(dir.fd);
    return true;
}

StateFileLoad loadStateFile(const QString& path) {
    StateFileLoad load;
    QFile file(path);
    if (!file.exists())
        return load;
    QByteArray bytes;
    // Cleared so that an older error is not reported as this one; if it is still 0 after the
    // failure, Qt's own text is used.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        load.problem =
            QStringLiteral("cannot be read (%1)").arg(errno ? reasonOf(errno) : file.errorString());
    } else {
        bytes = file.readAll();
        file.close();
        KeptStateRead read = readKeptState(bytes);
        if (read.state) {
            load.state = std::move(read.state);
            return load;
        }
        load.problem = read.problem;
    }
    // Reached both when opening failed and when the content was refused; `problem` is already set,
    // and a failed rename only leaves `setAsideAs` empty.
    const QString aside = path + QStringLiteral(".damaged");
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
        load.setAsideAs = aside;
    return load;
}

} // namespace library
