#include "common/textreplace.h"

namespace common {

QString ReplaceAllNoCase(QString& text, const QString& find, const QString& replacement) {
    if (find.isEmpty())
        return text;
    // Searching the text itself keeps positions right where lower-casing would change a
    // character's length.
    qsizetype pos = text.indexOf(find, 0, Qt::CaseInsensitive);
    if (pos < 0)
        return text;
    while (pos >= 0) {
        text = text.left(pos) + replacement + text.mid(pos + find.size());
        const qsizetype from = pos + replacement.size();
        pos = from > text.size() ? -1 : text.indexOf(find, from, Qt::CaseInsensitive);
    }
    return text;
}

} // namespace common
