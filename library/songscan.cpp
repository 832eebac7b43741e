#include "library/songscan.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace library {

namespace {

enum class Kind { Song, Playlist, Folder };

struct Entry {
    QString lower;
    QString name;
    QByteArray raw;
    Kind kind;
};

bool endsWithNoCase(const char* name, std::size_t length, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (length < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[length - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

class Walker {
  public:
    explicit Walker(SongScan& scan) : scan_(scan) {}

    // False when this folder cannot be read.
    bool walk(const QByteArray& path, const QByteArray& prefix, const QByteArray& lowerPrefix) {
        DIR* dir = ::opendir(path.constData());
        if (!dir)
            return false;
        struct stat self {};
        if (::fstat(::dirfd(dir), &self) != 0 || !visited_.insert({self.st_dev, self.st_ino}).second) {
            ::closedir(dir);
            return true;
        }
        std::vector<Entry> entries;
        while (const dirent* e = ::readdir(dir)) {
            // Hidden entries, "." and ".." among them, are left out.
            if (e->d_name[0] == '.')
                continue;
            const std::size_t length = std::strlen(e->d_name);
            const bool song = endsWithNoCase(e->d_name, length, ".mp3");
            const bool playlist = !song && (endsWithNoCase(e->d_name, length, ".m3u") ||
                                            endsWithNoCase(e->d_name, length, ".m3u8"));
            unsigned char type = e->d_type;
            if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat target {};
                const QByteArray full = path + '/' + QByteArray(e->d_name, qsizetype(length));
                if (::stat(full.constData(), &target) != 0)
                    continue; // a dangling link
                type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            Kind kind;
            if (type == DT_DIR)
                kind = Kind::Folder;
            else if (type == DT_REG && song)
                kind = Kind::Song;
            else if (type == DT_REG && playlist)
                kind = Kind::Playlist;
            else
                continue;
            QByteArray raw(e->d_name, qsizetype(length));
            QString name = QFile::decodeName(raw);
            QString lower = name.toLower();
            entries.push_back({std::move(lower), std::move(name), std::move(raw), kind});
        }
        ::closedir(dir);

        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.lower != b.lower ? a.lower < b.lower : a.name < b.name;
        });
        for (const Entry& entry : entries) {
            const QByteArray name = prefix + entry.name.toUtf8();
            const QByteArray lower = lowerPrefix + entry.lower.toUtf8();
            switch (entry.kind) {
            case Kind::Song:
                scan_.songs.append(name, lower);
                break;
            case Kind::Playlist:
                scan_.playlists.append(name, lower);
                break;
            case Kind::Folder:
                if (!walk(path + '/' + entry.raw, name + '/', lower + '/'))
                    ++scan_.unreadable;
                break;
            }
        }
        return true;
    }

  private:
    SongScan& scan_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

} // namespace

bool ScanSongFolder(const QString& folder, SongScan* scan) {
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return false;
    SongScan found;
    Walker walker(found);
    if (!walker.walk(QFile::encodeName(folder), QByteArray(), QByteArray()))
        return false;
    found.songs.squeeze();
    found.playlists.squeeze();
    *scan = std::move(found);
    return true;
}

} // namespace library
