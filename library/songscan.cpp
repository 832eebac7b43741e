#include "library/songscan.h"

#include "common/filenames.h"
#include "common/songending.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unicode/ucol.h>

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

// The names' order as people read them ("Édith Piaf" beside "Eddie", not after "Various"),
// from ICU's root collation, the same on every machine; one per listing, on its thread.
class Collation {
  public:
    Collation() {
        UErrorCode status = U_ZERO_ERROR;
        collator_ = ucol_open("", &status);
        if (U_FAILURE(status))
            collator_ = nullptr;
        // Names that differ only in case: the capital first, as the list always had it.
        if (collator_)
            ucol_setAttribute(collator_, UCOL_CASE_FIRST, UCOL_UPPER_FIRST, &status);
    }
    ~Collation() {
        if (collator_)
            ucol_close(collator_);
    }
    Collation(const Collation&) = delete;
    Collation& operator=(const Collation&) = delete;

    // Empty without a collator: the names then keep the order of their lower-cased text.
    std::string key(const std::string& utf8) {
        if (!collator_)
            return {};
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
        std::string key(64, '\0');
        int32_t length =
            ucol_getSortKey(collator_, chars, int32_t(text.size()),
                            reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        if (length > int32_t(key.size())) {
            key.resize(std::size_t(length));
            length = ucol_getSortKey(collator_, chars, int32_t(text.size()),
                                     reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        }
        key.resize(length > 0 ? std::size_t(length) - 1 : 0); // without its closing zero
        return key;
    }

  private:
    UCollator* collator_ = nullptr;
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
        if ((xHigh && y >= 0xF0) || (yHigh && x >= 0xF0))
            return x > y;
        return x < y;
    }
    return a.size() < b.size();
}

class Walker {
  public:
    explicit Walker(SongScan& scan) : scan_(scan) {}

    Collation collation;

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
            Entry entry{{}, {}, std::string(e->d_name, length), kind};
            if (isAscii(e->d_name, length)) {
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
            entry.key = collation.key(entry.name);
            entries.push_back(std::move(entry));
        }
        ::closedir(dir);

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

bool ScanSongFolder(const QString& folder, SongScan* scan, const SongNames::Room& expected) {
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return false;
    SongScan found;
    // A folder listed again has about the songs it had: its names are not grown (and copied)
    // on the way while the last listing is still held.
    found.songs.reserve(expected);
    Walker walker(found);
    if (!walker.walk(common::fileNameBytes(folder).toStdString(), std::string(), std::string()))
        return false;
    found.songs.squeeze();
    found.playlists.squeeze();
    *scan = std::move(found);
    return true;
}

} // namespace library
