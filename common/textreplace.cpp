#include "common/textreplace.h"

namespace common {

QString ReplaceAllNoCase(QString& text, const QString& find, const QString& replacement)
{
    if (find.isEmpty())
        return text;
    const QString needle = find.toLower();
    qsizetype pos = text.toLower().indexOf(needle);
    if (pos < 0)
        return text;
    while (pos >= 0) {
        text = text.left(pos) + replacement + text.mid(pos + find.size());
        const qsizetype from = pos + replacement.size();
        pos = from > text.size() ? -1 : text.toLower().indexOf(needle, from);
    }
    return text;
}

} // namespace common
