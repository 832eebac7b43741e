#pragma once

#include <QByteArray>
#include <QString>

namespace desktop {

// The system's code page for the "A" calls, which on this platform is UTF-8. Texts read
// back that are not valid UTF-8 were written by an older 8-bit program and are read as
// Windows-1252.
QByteArray toAnsi(const QString& text);
QString fromAnsi(const QByteArray& bytes);
QString fromAnsi(const char* text, qsizetype length);
// For bytes that a buffer's size may have cut: a character left incomplete at the end
// is dropped rather than turning the whole text into 8-bit characters.
QString fromAnsiCut(const char* text, qsizetype length);
// The longest prefix of `bytes` of at most `maxLength` bytes that ends between
// characters, so that a copy into a short buffer never splits one.
qsizetype ansiPrefixLength(const QByteArray& bytes, qsizetype maxLength);
// Where the last character of `bytes` starts: one back for an 8-bit text.
qsizetype lastAnsiCharacterStart(const QByteArray& bytes);

} // namespace desktop
