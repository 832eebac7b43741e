/*
 * Converts between Qt strings and the byte strings that the window calls carry, and finds
 * character boundaries in those bytes so that text can be cut or stepped through without splitting
 * a character.
 */
#include "desktop/ansi.h"

#include "common/textcodec.h"

namespace desktop {

QByteArray toAnsi(const QString& text) {
    return text.toUtf8();
}

QString fromAnsi(const char* text, qsizetype length) {
    return common::decodeText(QByteArrayView(text, length));
}

QString fromAnsi(const QByteArray& bytes) {
    return common::decodeText(bytes);
}

QString fromAnsiCut(const char* text, qsizetype length) {
    return common::decodeCutText(QByteArrayView(text, length));
}

qsizetype ansiPrefixLength(const QByteArray& bytes, qsizetype maxLength) {
    if (maxLength >= bytes.size())
        return bytes.size();
    if (maxLength <= 0)
        return 0;
    if (common::utf8PrefixLength(bytes) < 0)
        return maxLength; // 8-bit: every byte is a character
    return common::utf8CutPoint(bytes, maxLength);
}

qsizetype lastAnsiCharacterStart(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return 0;
    if (!common::isValidUtf8(bytes))
        return bytes.size() - 1;
    qsizetype start = bytes.size() - 1;
    // Steps back over UTF-8 continuation bytes (binary 10xxxxxx) to the lead byte: for 41 C3 A9,
    // start goes from 2 to 1.
    while (start > 0 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

} // namespace desktop
