#include "library/settings.h"

#include "common/textcodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace library {

namespace {

// The longest value a read gives back, as the 750-character buffer of the profile API allows.
constexpr qsizetype MaxValueLength = 749;

const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Utf16LeBom("\xFF\xFE");

bool hasHighBytes(QByteArrayView bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

enum class Encoding { Cp1252, Utf8, Utf16Le };

// A file's bytes as text, and back to the same bytes.
struct FileText {
    QByteArray mark; // the byte-order mark, kept as found
    Encoding encoding = Encoding::Utf8;
    QString text;
    QByteArray oddByte; // the last byte of a UTF-16 file of odd length, kept as found
};

FileText decodeFile(const QByteArray& bytes) {
    FileText file;
    if (bytes.startsWith(Utf16LeBom)) {
        file.mark = Utf16LeBom;
        file.encoding = Encoding::Utf16Le;
        const qsizetype units = (bytes.size() - Utf16LeBom.size()) / 2;
        file.text.resize(units);
        for (qsizetype i = 0; i < units; ++i) {
            const auto lo = static_cast<unsigned char>(bytes[Utf16LeBom.size() + 2 * i]);
            const auto hi = static_cast<unsigned char>(bytes[Utf16LeBom.size() + 2 * i + 1]);
            file.text[i] = QChar(static_cast<char16_t>(lo | hi << 8));
        }
        if ((bytes.size() - Utf16LeBom.size()) % 2)
            file.oddByte = bytes.right(1);
        return file;
    }
    if (bytes.startsWith(Utf8Bom))
        file.mark = Utf8Bom;
    const QByteArrayView body = QByteArrayView(bytes).sliced(file.mark.size());
    if (common::isValidUtf8(body)) {
        file.encoding = Encoding::Utf8;
        file.text = QString::fromUtf8(body);
    } else {
        file.encoding = Encoding::Cp1252;
        file.text = common::fromCp1252(body);
    }
    return file;
}

QByteArray encodeFile(const FileText& file) {
    QByteArray bytes = file.mark;
    switch (file.encoding) {
    case Encoding::Utf16Le:
        bytes.reserve(bytes.size() + 2 * file.text.size() + 1);
        for (const QChar c : file.text) {
            bytes.append(static_cast<char>(c.unicode() & 0xFF));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
        bytes.append(file.oddByte);
        return bytes;
    case Encoding::Utf8:
        return bytes + file.text.toUtf8();
    case Encoding::Cp1252: {
        // Stays in the code page only while it holds every character and cannot be read as
        // UTF-8; otherwise the whole file becomes UTF-8, its text unchanged.
        const std::optional<QByteArray> body = common::toCp1252(file.text);
        if (body && !(hasHighBytes(*body) && common::isValidUtf8(*body)))
            return bytes + *body;
        return bytes + file.text.toUtf8();
    }
    }
    return bytes;
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Start and end (exclusive) of the range without blanks at either end.
std::pair<qsizetype, qsizetype> trimmedRange(const QString& text, qsizetype from, qsizetype to) {
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return {from, to};
}

struct Line {
    qsizetype start;      // first character of the line
    qsizetype contentEnd; // the text ends here; its line end (LF or CRLF) follows
    qsizetype end;        // one past the line end
};

QList<Line> splitLines(const QString& text) {
    QList<Line> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype lf = text.indexOf(u'\n', pos);
        const qsizetype end = lf < 0 ? text.size() : lf + 1;
        qsizetype contentEnd = lf < 0 ? text.size() : lf;
        // A CR ends the line too where it ends the file (a CR LF cut short).
        if (contentEnd > pos && text[contentEnd - 1] == u'\r')
            --contentEnd;
        lines.append({pos, contentEnd, end});
        pos = end;
    }
    return lines;
}

// The line end the file already uses; CRLF for a file that has none yet.
QString lineEndOf(const QString& text, const QList<Line>& lines) {
    for (const Line& line : lines) {
        if (line.end > line.contentEnd)
            return text.mid(line.contentEnd, line.end - line.contentEnd);
    }
    return QStringLiteral("\r\n");
}

struct Lookup {
    int keyLine = -1;          // the first line of the key in the first section of that name
    qsizetype valueStart = -1; // the value of that line starts here (after "=" and blanks)
    qsizetype valueEnd = -1;   // and ends here, trailing blanks included
    bool bare = false;         // the key line has no "="; its value range is empty
    int sectionLine = -1;      // the header of the first section of that name
    int sectionLastLine = -1;  // the last non-blank line of that section
};

// Finds the key in the first section named `section`. Lines before the first header belong to
// no section; lines starting with ';' are comments.
Lookup find(const QString& text, const QList<Line>& lines, const QString& section,
            const QString& key) {
    Lookup found;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const auto [from, to] = trimmedRange(text, line.start, line.contentEnd);
        if (from == to)
            continue;
        if (text[from] == u'[') {
            // The name ends at the last "]"; without one the line is no header.
            const qsizetype close = text.lastIndexOf(u']', to - 1);
            if (close > from) {
                const auto [nameFrom, nameTo] = trimmedRange(text, from + 1, close);
                inSection =
                    found.sectionLine < 0 && QStringView(text)
                                                     .sliced(nameFrom, nameTo - nameFrom)
                                                     .compare(section, Qt::CaseInsensitive) == 0;
                if (inSection) {
                    found.sectionLine = i;
                    found.sectionLastLine = i;
                }
                continue;
            }
        }
        if (!inSection)
            continue;
        found.sectionLastLine = i;
        if (found.keyLine >= 0 || text[from] == u';')
            continue;
        qsizetype eq = text.indexOf(u'=', from);
        if (eq >= to)
            eq = -1;
        const auto [keyFrom, keyTo] = trimmedRange(text, from, eq < 0 ? to : eq);
        if (keyFrom == keyTo ||
            QStringView(text).sliced(keyFrom, keyTo - keyFrom).compare(key, Qt::CaseInsensitive) !=
                0)
            continue;
        found.keyLine = i;
        found.bare = eq < 0;
        found.valueStart = eq < 0 ? keyTo : trimmedRange(text, eq + 1, line.contentEnd).first;
        found.valueEnd = line.contentEnd;
    }
    return found;
}

bool isQuote(QChar c) {
    return c == u'"' || c == u'\'';
}

bool hasMatchingQuotes(const QString& text) {
    return text.size() >= 2 && isQuote(text.front()) && text.back() == text.front();
}

// A value that a read would change (blanks at its ends, a pair of surrounding quotes) is stored
// inside double quotes, so it reads back exactly as written. Line breaks and NULs would split
// or cut the line: they are stored as blanks.
QString storedValue(QString value) {
    value = common::blankLineBreaks(std::move(value));
    const bool blankAtEnd = !value.isEmpty() && (isBlank(value.front()) || isBlank(value.back()));
    if (blankAtEnd || hasMatchingQuotes(value))
        return u'"' + value + u'"';
    return value;
}

// "Permission denied" rather than Qt's longer sentences where the system gave a reason.
QString systemReason(int error, const QString& fallback) {
    return error ? QString::fromLocal8Bit(std::strerror(error)) : fallback;
}

// The file's bytes; true with nothing for a file that does not exist.
bool readExisting(const QString& path, QByteArray& bytes, QString* reason) {
    bytes.clear();
    QFile file(path);
    if (!file.exists())
        return true;
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = QStringLiteral("cannot read it: ") + systemReason(errno, file.errorString());
        return false;
    }
    bytes = file.readAll();
    return true;
}

} // namespace

bool makeFolder(const QString& folder, QString* reason) {
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !makeFolder(parent, reason))
        return false;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
        return true;
    const int error = errno;
    if (QFileInfo(folder).isDir()) // made meanwhile by another copy
        return true;
    if (reason)
        *reason = QStringLiteral("cannot make folder %1: %2")
                      .arg(QDir::toNativeSeparators(folder), systemReason(error, QString()));
    return false;
}

QString iniValue(const QByteArray& file, const QString& section, const QString& key) {
    const FileText decoded = decodeFile(file);
    const QString& text = decoded.text;
    const Lookup found = find(text, splitLines(text), section, key);
    if (found.keyLine < 0)
        return QString();
    const auto [from, to] = trimmedRange(text, found.valueStart, found.valueEnd);
    QString value = text.mid(from, to - from);
    if (hasMatchingQuotes(value))
        value = value.mid(1, value.size() - 2);
    if (value.size() > MaxValueLength) {
        qsizetype cut = MaxValueLength;
        if (value[cut - 1].isHighSurrogate())
            --cut;
        value.truncate(cut);
    }
    return value;
}

QByteArray withIniValue(const QByteArray& file, const QString& section, const QString& key,
                        const QString& value) {
    FileText decoded = decodeFile(file);
    QString& text = decoded.text;
    // A file that ends in a CR of a CR LF cut short gets its LF, so that a line added after
    // the last one does not run on from it.
    if (text.endsWith(u'\r'))
        text.append(u'\n');
    const QList<Line> lines = splitLines(text);
    const Lookup found = find(text, lines, section, key);
    const QString stored = storedValue(value);
    const QString eol = lineEndOf(text, lines);
    // Names come from the program; a line break in one would still break the file.
    const QString keyLine = common::blankLineBreaks(key).toUpper() + u'=' + stored;

    if (found.keyLine >= 0) {
        // The line keeps its key as spelled there and its own line end.
        text.replace(found.valueStart, found.valueEnd - found.valueStart,
                     found.bare ? u'=' + stored : stored);
    } else if (found.sectionLine >= 0) {
        const Line& last = lines[found.sectionLastLine];
        if (last.end > last.contentEnd)
            text.insert(last.end, keyLine + eol);
        else
            text.insert(last.end, eol + keyLine);
    } else {
        if (!text.isEmpty() && !text.endsWith(u'\n'))
            text.append(eol);
        text.append(u'[' + common::blankLineBreaks(section) + u']' + eol + keyLine + eol);
    }
    return encodeFile(decoded);
}

QString ReadIniValue(const QString& section, const QString& key, const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return iniValue(file.readAll(), section, key);
}

bool WriteIniValue(const QString& section, const QString& key, const QString& value,
                   const QString& filePath, QString* reason) {
    QByteArray original;
    if (!readExisting(filePath, original, reason))
        return false;
    return writeFileWhole(filePath, withIniValue(original, section, key, value), reason);
}

bool writeFileWhole(const QString& path, const QByteArray& bytes, QString* reason) {
    // Written beside the old file and renamed over it: a failed write leaves the old file whole.
    QSaveFile out(path);
    errno = 0;
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok)
        ok = out.write(bytes) == bytes.size();
    if (ok) {
        errno = 0;
        ok = out.commit();
    } else {
        out.cancelWriting();
    }
    if (!ok && reason)
        *reason = systemReason(errno, out.errorString());
    return ok;
}

IniSettings::IniSettings(QString filePath)
    : IniSettings(SettingsPlace{std::move(filePath), QString(), false}) {}

IniSettings::IniSettings(SettingsPlace place, FileWriter writer)
    : place_(std::move(place)), writer_(writer ? std::move(writer) : FileWriter(writeFileWhole)) {}

QString IniSettings::read(const QString& section, const QString& key) {
    if (!place_.seedPath.isEmpty() && !QFileInfo::exists(place_.path))
        return ReadIniValue(section, key, place_.seedPath);
    return ReadIniValue(section, key, place_.path);
}

void IniSettings::write(const QString& section, const QString& key, const QString& value) {
    QString reason;
    if (store(section, key, value, &reason)) {
        const bool recovered = !failure_.isEmpty();
        failure_.clear();
        reported_.clear();
        if (recovered && report_)
            report_(QString());
        return;
    }
    const QString message =
        QStringLiteral("settings not saved to %1: %2")
            .arg(QDir::toNativeSeparators(QFileInfo(place_.path).absoluteFilePath()), reason);
    failure_ = message;
    // Every change would fail the same way: say each failure once, until a write succeeds.
    if (reported_.contains(message))
        return;
    reported_.insert(message);
    if (report_)
        report_(message);
}

bool IniSettings::store(const QString& section, const QString& key, const QString& value,
                        QString* reason) {
    QByteArray original;
    if (!readExisting(place_.path, original, reason))
        return false;
    // The first write starts from the file installed beside the program, so its lines carry over.
    if (!QFileInfo::exists(place_.path) && !place_.seedPath.isEmpty()) {
        QFile seed(place_.seedPath);
        if (seed.open(QIODevice::ReadOnly))
            original = seed.readAll();
    }
    if (place_.makeFolder && !makeFolder(QFileInfo(place_.path).absolutePath(), reason))
        return false;
    return writer_(place_.path, withIniValue(original, section, key, value), reason);
}

QString IniSettings::defaultPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mp3.ini");
}

} // namespace library
