#pragma once

// Text as it crosses into and out of the program: UTF-8 everywhere, old 8-bit text read as
// Windows-1252, line breaks kept out of single lines, IRC formatting removed for display.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace common {

// Windows-1252. The five bytes the code page leaves unassigned read as the C1 controls of
// the same number, as Windows converts them, so every byte reads and writes back as itself.
QString fromCp1252(QByteArrayView bytes);
// Nothing when some character has no byte in the code page.
std::optional<QByteArray> toCp1252(const QString& text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut.
bool isValidUtf8(QByteArrayView bytes);
// The length of the well-formed UTF-8 before a character that the end of `bytes` cuts short
// (all of it when nothing is cut); -1 when the bytes are not UTF-8.
qsizetype utf8PrefixLength(QByteArrayView bytes);
// Where to cut `bytes` at `at` or before without splitting a UTF-8 character: the UTF-8
// continuation bytes there are stepped back over, down to `from` at most.
qsizetype utf8CutPoint(QByteArrayView bytes, qsizetype at, qsizetype from = 0);

// UTF-8, or Windows-1252 when the bytes are not valid UTF-8; every character kept, a
// leading byte-order mark too.
QString decodeText(QByteArrayView bytes);
// The same for bytes that a buffer's size may have cut: a character left incomplete at the
// end is dropped rather than turning the whole text into 8-bit characters.
QString decodeCutText(QByteArrayView bytes);

// CR, LF and NUL become blanks, so that the text can neither end a line early nor be cut.
QString blankLineBreaks(QString text);
QByteArray blankLineBreaks(QByteArray text);

// Control characters (C0, DEL and C1) as "\t", "\n", "\r" or "\xHH", and "\" as "\\", so that
// the text shows as one line on a terminal, never drives it, and reads back unambiguously.
QString escapeControls(const QString& text);

// Removes IRC's bold, colour (\x03 fg[,bg] and \x04 RRGGBB[,RRGGBB]), reset, monospace,
// reverse, italic, strike-through and underline codes, and nothing else.
QString stripIrcFormatting(const QString& text);

} // namespace common
