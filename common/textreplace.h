#pragma once

#include <QString>

namespace common {

// Replaces every occurrence of `find` in `text`, ignoring case, and returns the new
// text; `text` receives it as well. The search resumes after each inserted
// replacement, so a replacement holding `find` is not searched again. An empty
// `find` leaves `text` as it was.
QString ReplaceAllNoCase(QString& text, const QString& find, const QString& replacement);

} // namespace common
