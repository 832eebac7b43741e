#pragma once

#include <QByteArray>
#include <QString>

namespace desktop {

// The system's 8-bit code page (Windows-1252). Characters it cannot hold become '?'.
QByteArray toAnsi(const QString& text);
QString fromAnsi(const QByteArray& bytes);
QString fromAnsi(const char* text, qsizetype length);

} // namespace desktop
