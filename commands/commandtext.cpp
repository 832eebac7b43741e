/*
 * Turns typed words, song paths and numbers into the text that replies carry, and typed numbers
 * back into values. The functions share no state and build on one another: a shown name is a path
 * made relative and then bare, and a choice is a number read and then rounded.
 */
#include "commands/commandtext.h"

#include "commands/chatcommands.h"
#include "common/rounding.h"
#include "common/songending.h"
#include "common/textreplace.h"
#include "library/songpath.h"

#include <cmath>
#include <limits>

namespace commands {

QString replyTagText(const QString& text) {
    constexpr qsizetype most = 200;
    if (text.size() <= most)
        return text;
    // One of the 200 characters goes to the "…". If the cut would split a surrogate pair, its
    // first half is dropped too, leaving 198 and the "…".
    qsizetype end = most - 1;
    if (text[end].isLowSurrogate())
        --end;
    return text.left(end) + QChar(0x2026);
}

QString reply(const QString& text) {
    return ReplyPrefix() + text;
}

QString bareName(QString name) {
    name = common::ReplaceAllNoCase(name, QStringLiteral(".mp3"), QString());
    // Measured after every ".mp3" is gone: "a.flac.mp3" becomes "a.flac", then "a".
    name.chop(common::songEndingLength(name));
    return name;
}

QString fileNameOf(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    // Without a separator both searches give -1, so the whole text is returned.
    return path.mid(cut + 1);
}

QString shownName(const QString& folder, const QString& path) {
    const QString name = library::SongNameOf(folder, folder, path);
    return bareName(name.isEmpty() ? fileNameOf(path) : name);
}

QString invalidNumberLine() {
    return reply(QStringLiteral("[invalid number]"));
}

QString offerLine(qsizetype number, const QString& name) {
    return QStringLiteral("«¬» [") + QString::number(number) + QStringLiteral(") ") + name +
           QLatin1Char(']');
}

bool readNumber(const QString& text, double* value) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool readChoice(const QString& text, double* n) {
    double value = 0;
    if (!readNumber(text, &value))
        return false;
    *n = common::roundHalfEven(value);
    return true;
}

int clampToInt(double v) {
    // The limits are compared as doubles first, because casting a double outside int's range is
    // undefined.
    if (v <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (v >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

QString twoDigits(long long n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString minutesSeconds(long long seconds) {
    // 3725 seconds give 62 and 5, shown as "62:05".
    return twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
}

long long wholeSeconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0
               ? static_cast<long long>(common::roundHalfEven(seconds))
               : 0;
}

} // namespace commands
