#include "library/songscan.h"

#include "common/filenames.h"
#include "common/songending.h"
#include "library/namecollation.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace library {

namespace {

enum class Kind { Song, Playlist, Folder };

struct Entry {
    std::string lower; // UTF-8
    std::string name;  // UTF-8
    std::string raw;   // as the file system gives it
    Kind kind;
    std::string key;   // the name's collation key: the order people read in
};

// Gives each of a folder's entries its key. A folder of ASCII names, as most are, is ordered
// without ICU; one name beyond ASCII and the whole folder takes ICU's keys, since the two kinds
// of key do not compare with each other.
void giveKeys(std::vector<Entry>& entries, bool allAscii, NameCollation& collation) {
    for (Entry& entry : entries)
        entry.key = allAscii ? AsciiNameKey(entry.name) : collation.key(entry.name);
}

bool endsWithNoCase(const char* name, std::size_t length, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (length < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        // Only the name is lower-cased, and only its ASCII letters, so the suffix has to be given
        // in lower case. For "Song.MP3" (8 bytes) and ".mp3" the comparison starts at byte 4.
        char c = name[length - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool isSongName(const char* name, std::size_t length) {
    for (const char* ending : common::songEndings)
        if (endsWithNoCase(name, length, ending))
            return true;
    return false;
}

bool isAscii(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

// Orders UTF-8 texts as QString orders them, by UTF-16 code units: byte order but for
// U+E000..U+FFFF (lead bytes EE, EF), which UTF-16 puts after the characters beyond U+FFFF
// (lead bytes F0..F4).
bool utf16Less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x == y)
            continue;
        const bool xHigh = x == 0xEE || x == 0xEF, yHigh = y == 0xEE || y == 0xEF;
        // U+FF01 starts with EF and U+1F600 with F0, but in UTF-16 they start with FF01 and D83D.
        // The byte order is turned round here, so U+1F600 comes first.
        if ((xHigh && y >= 0xF0) || (yHigh && x >= 0xF0))
            return x > y;
        return x < y;
    }
    return a.size() < b.size();
}

class Walker {
  public:
    explicit Walker(SongScan& scan) : scan_(scan) {}

    NameCollation collation;

    // False when this folder cannot be read.
    bool walk(const std::string& path, const std::string& prefix, const std::string& lowerPrefix) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return false;
        struct stat self {};
        if (::fstat(::dirfd(dir), &self) != 0 || !visited_.insert({self.st_dev, self.st_ino}).second) {
            ::closedir(dir);
            return true;
        }
        std::vector<Entry> entries;
        bool allAscii = true;
        while (const dirent* e = ::readdir(dir)) {
            // Hidden entries, "." and ".." among them, are left out.
            if (e->d_name[0] == '.')
                continue;
            const std::size_t length = std::strlen(e->d_name);
            const bool song = isSongName(e->d_name, length);
            const bool playlist = !song && (endsWithNoCase(e->d_name, length, ".m3u") ||
                                            endsWithNoCase(e->d_name, length, ".m3u8"));
            unsigned char type = e->d_type;
            if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat target {};
                const std::string full = path + '/' + e->d_name;
                if (::stat(full.c_str(), &target) != 0)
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
            Entry entry{{}, {}, std::string(e->d_name, length), kind, {}};
            const bool ascii = isAscii(e->d_name, length);
            allAscii = allAscii && ascii;
            if (ascii) {
                // Most names: lower-casing ASCII needs no Unicode tables.
                entry.name = entry.raw;
                entry.lower = entry.raw;
                for (char& c : entry.lower)
                    if (c >= 'A' && c <= 'Z')
                        c = char(c - 'A' + 'a');
            } else {
                // Its bytes kept, UTF-8 or not: the name opens the file it came from.
                const QString name =
                    common::fileNameText(QByteArrayView(e->d_name, qsizetype(length)));
                entry.name = name.toStdString();
                entry.lower = name.toLower().toStdString();
            }
            entries.push_back(std::move(entry));
        }
        ::closedir(dir);
        giveKeys(entries, allAscii, collation);

        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.key != b.key)
                return a.key < b.key;
            return a.lower != b.lower ? utf16Less(a.lower, b.lower) : utf16Less(a.name, b.name);
        });
        std::string name = prefix, lower = lowerPrefix;
        for (const Entry& entry : entries) {
            name.resize(prefix.size());
            name += entry.name;
            lower.resize(lowerPrefix.size());
            lower += entry.lower;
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
    if (!walker.walk(common::fileNameBytes(folder).toStdString(), std::string(), std::string()))
        return false;
    found.songs.squeeze();
    found.playlists.squeeze();
    *scan = std::move(found);
    return true;
}

} // namespace library
