#include "library/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSaveFile>

#include <array>

namespace library {

namespace {

// The longest value a read gives back, as the 750-character buffer of the profile API allows.
constexpr qsizetype MaxValueLength = 749;

const QByteArray Utf8Bom("\xEF\xBB\xBF");

// Windows-1252 at 0x80..0x9F; the five unassigned bytes map to the C1 control of the same number,
// as Windows itself converts them.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromCp1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[i] = (b >= 0x80 && b < 0xA0) ? QChar(Cp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// Characters the code page cannot hold become '?', as the ANSI profile functions store them.
QByteArray toCp1252(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        char out = '?';
        for (std::size_t i = 0; i < Cp1252High.size(); ++i) {
            if (Cp1252High[i] == u) {
                out = static_cast<char>(0x80 + i);
                break;
            }
        }
        bytes.append(out);
    }
    return bytes;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Start and end (exclusive) of the range without blanks at either end.
std::pair<qsizetype, qsizetype> trimmedRange(const QByteArray& bytes, qsizetype from,
                                             qsizetype to) {
    while (from < to && isBlank(bytes[from]))
        ++from;
    while (to > from && isBlank(bytes[to - 1]))
        --to;
    return {from, to};
}

struct Line {
    qsizetype start;      // first byte of the text (after the byte-order mark on the first line)
    qsizetype contentEnd; // the text ends here; its line end (LF or CRLF) follows
    qsizetype end;        // one past the line end
};

// The file as it stands, cut into lines. A file that starts with a UTF-8 byte-order mark is
// taken as UTF-8 throughout; any other file is in the 8-bit code page.
class IniText {
  public:
    explicit IniText(QByteArray bytes) : bytes_(std::move(bytes)) {
        utf8_ = bytes_.startsWith(Utf8Bom);
        qsizetype pos = utf8_ ? Utf8Bom.size() : 0;
        while (pos < bytes_.size()) {
            qsizetype lf = bytes_.indexOf('\n', pos);
            const qsizetype end = lf < 0 ? bytes_.size() : lf + 1;
            qsizetype contentEnd = lf < 0 ? bytes_.size() : lf;
            if (lf >= 0 && contentEnd > pos && bytes_[contentEnd - 1] == '\r')
                --contentEnd;
            lines_.append({pos, contentEnd, end});
            pos = end;
        }
    }

    const QByteArray& bytes() const { return bytes_; }
    const QList<Line>& lines() const { return lines_; }

    QString decode(qsizetype from, qsizetype to) const {
        const QByteArrayView view(bytes_.constData() + from, to - from);
        return utf8_ ? QString::fromUtf8(view) : fromCp1252(view);
    }

    QByteArray encode(const QString& text) const { return utf8_ ? text.toUtf8() : toCp1252(text); }

    // The line end the file already uses; CRLF for a file that has none yet.
    QByteArray lineEnd() const {
        for (const Line& line : lines_) {
            if (line.end > line.contentEnd)
                return bytes_.mid(line.contentEnd, line.end - line.contentEnd);
        }
        return "\r\n";
    }

  private:
    QByteArray bytes_;
    bool utf8_ = false;
    QList<Line> lines_;
};

struct Lookup {
    int keyLine = -1;          // the first line of the key in a section of that name
    qsizetype valueStart = -1; // the value of that line starts here (after "=" and blanks)
    qsizetype valueEnd = -1;   // and ends here, trailing blanks included
    int sectionLine = -1;      // the header of the first section of that name
    int sectionLastLine = -1;  // the last non-blank line of that first section
};

// Finds the key among the sections named `section`. Lines before the first header belong to
// no section; lines starting with ';' are comments; lines without '=' are ignored.
Lookup find(const IniText& ini, const QString& section, const QString& key) {
    Lookup found;
    const QByteArray& bytes = ini.bytes();
    bool inSection = false;
    bool inFirstSection = false;
    for (int i = 0; i < ini.lines().size(); ++i) {
        const Line& line = ini.lines()[i];
        const auto [from, to] = trimmedRange(bytes, line.start, line.contentEnd);
        if (from == to)
            continue;
        if (bytes[from] == '[') {
            qsizetype close = bytes.indexOf(']', from + 1);
            if (close < 0 || close > to)
                close = to;
            const auto [nameFrom, nameTo] = trimmedRange(bytes, from + 1, close);
            inSection = ini.decode(nameFrom, nameTo).compare(section, Qt::CaseInsensitive) == 0;
            inFirstSection = inSection && found.sectionLine < 0;
            if (inFirstSection) {
                found.sectionLine = i;
                found.sectionLastLine = i;
            }
            continue;
        }
        if (inFirstSection)
            found.sectionLastLine = i;
        if (!inSection || found.keyLine >= 0 || bytes[from] == ';')
            continue;
        const qsizetype eq = bytes.indexOf('=', from);
        if (eq < 0 || eq >= to)
            continue;
        const auto [keyFrom, keyTo] = trimmedRange(bytes, from, eq);
        if (keyFrom == keyTo || ini.decode(keyFrom, keyTo).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        found.keyLine = i;
        found.valueStart = trimmedRange(bytes, eq + 1, line.contentEnd).first;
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
    for (QChar& c : value) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    }
    const bool blankAtEnd = !value.isEmpty() && (value.front() == u' ' || value.front() == u'\t' ||
                                                 value.back() == u' ' || value.back() == u'\t');
    if (blankAtEnd || hasMatchingQuotes(value))
        return u'"' + value + u'"';
    return value;
}

// Section and key names come from the program; a line break in one would still break the file.
QString oneLine(QString name) {
    for (QChar& c : name) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    }
    return name;
}

} // namespace

QString ReadIniValue(const QString& section, const QString& key, const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const IniText ini(file.readAll());
    const Lookup found = find(ini, section, key);
    if (found.keyLine < 0)
        return QString();
    const auto [from, to] = trimmedRange(ini.bytes(), found.valueStart, found.valueEnd);
    QString value = ini.decode(from, to);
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

bool WriteIniValue(const QString& section, const QString& key, const QString& value,
                   const QString& filePath) {
    QByteArray original;
    {
        QFile file(filePath);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                return false;
            original = file.readAll();
        }
    }
    const IniText ini(original);
    const Lookup found = find(ini, section, key);
    const QByteArray encodedValue = ini.encode(storedValue(value));
    const QByteArray eol = ini.lineEnd();
    const QByteArray keyLine = ini.encode(oneLine(key).toUpper()) + '=' + encodedValue;

    QByteArray updated = original;
    if (found.keyLine >= 0) {
        // The line keeps its key as spelled there and its own line end.
        updated.replace(found.valueStart, found.valueEnd - found.valueStart, encodedValue);
    } else if (found.sectionLine >= 0) {
        const Line& last = ini.lines()[found.sectionLastLine];
        if (last.end > last.contentEnd)
            updated.insert(last.end, keyLine + eol);
        else
            updated.insert(last.end, eol + keyLine);
    } else {
        const bool hasText = !ini.lines().isEmpty();
        if (hasText && !original.endsWith('\n'))
            updated.append(eol);
        updated.append('[' + ini.encode(oneLine(section)) + ']' + eol + keyLine + eol);
    }

    // Written beside the old file and renamed over it: a failed write leaves the old file whole.
    QSaveFile out(filePath);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(updated) != updated.size())
        return false;
    return out.commit();
}

IniSettings::IniSettings(QString filePath) : path_(std::move(filePath)) {}

QString IniSettings::read(const QString& section, const QString& key) {
    return ReadIniValue(section, key, path_);
}

void IniSettings::write(const QString& section, const QString& key, const QString& value) {
    WriteIniValue(section, key, value, path_);
}

QString IniSettings::defaultPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mp3.ini");
}

} // namespace library
