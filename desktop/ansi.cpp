#include "desktop/ansi.h"

namespace desktop {

namespace {

// Code points of bytes 0x80..0x9F; 0 marks a byte the code page leaves undefined.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

QString fromCp1252(const char* text, qsizetype length) {
    QString out;
    out.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80 && b <= 0x9F)
            out.append(QChar(kHigh[b - 0x80] ? kHigh[b - 0x80] : char16_t(b)));
        else
            out.append(QChar(char16_t(b)));
    }
    return out;
}

enum class Scan { Valid, Invalid, Incomplete };

// Length of the well-formed UTF-8 sequence at `p` (no overlong forms, surrogates or code
// points past U+10FFFF). Incomplete: a valid start that the end of the bytes cuts short.
Scan scanCharacter(const unsigned char* p, qsizetype available, int* length) {
    const unsigned char lead = p[0];
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    int n;
    if (lead < 0x80) {
        *length = 1;
        return Scan::Valid;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return Scan::Invalid;
    }
    for (int i = 1; i < n; ++i) {
        if (i >= available)
            return Scan::Incomplete;
        const unsigned char b = p[i];
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return Scan::Invalid;
    }
    *length = n;
    return Scan::Valid;
}

// The length of the text up to an incomplete last character; -1 when not UTF-8.
qsizetype utf8Length(const char* text, qsizetype length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    qsizetype i = 0;
    while (i < length) {
        int n = 0;
        switch (scanCharacter(p + i, length - i, &n)) {
        case Scan::Valid:
            i += n;
            break;
        case Scan::Incomplete:
            return i;
        case Scan::Invalid:
            return -1;
        }
    }
    return i;
}

} // namespace

QByteArray toAnsi(const QString& text) {
    return text.toUtf8();
}

QString fromAnsi(const char* text, qsizetype length) {
    if (utf8Length(text, length) == length)
        return QString::fromUtf8(text, length);
    return fromCp1252(text, length);
}

QString fromAnsi(const QByteArray& bytes) {
    return fromAnsi(bytes.constData(), bytes.size());
}

QString fromAnsiCut(const char* text, qsizetype length) {
    const qsizetype whole = utf8Length(text, length);
    if (whole >= 0)
        return QString::fromUtf8(text, whole);
    return fromCp1252(text, length);
}

qsizetype ansiPrefixLength(const QByteArray& bytes, qsizetype maxLength) {
    if (maxLength >= bytes.size())
        return bytes.size();
    if (maxLength <= 0)
        return 0;
    const qsizetype whole = utf8Length(bytes.constData(), bytes.size());
    if (whole < 0)
        return maxLength; // 8-bit: every byte is a character
    qsizetype end = maxLength;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

qsizetype lastAnsiCharacterStart(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return 0;
    if (utf8Length(bytes.constData(), bytes.size()) != bytes.size())
        return bytes.size() - 1;
    qsizetype start = bytes.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

} // namespace desktop
