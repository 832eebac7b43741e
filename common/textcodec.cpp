/*
 * Turns bytes into text and back, and cleans text for single lines, terminals and display.
 * Decoding rests on one scanner that judges a UTF-8 character at a time: a walk over the bytes
 * tells whether they are whole, cut at the end or not UTF-8, and the decoders choose between UTF-8
 * and Windows-1252 by that answer. The fallback cannot fail, since each byte has a character
 * there. The cleaning functions work in one pass and keep no state between calls.
 */
#include "common/textcodec.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <utility>

namespace common {

namespace {

// Windows-1252 at 0x80..0x9F; the unassigned 0x81, 0x8D, 0x8F, 0x90, 0x9D stay themselves.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

enum class Scan { Valid, Invalid, Incomplete };

// The well-formed UTF-8 sequence at `p`; Incomplete: a valid start cut short by the end.
Scan scanCharacter(const unsigned char* p, qsizetype available, int* length) {
    // Reads p[0] unchecked, so at least one byte must be available; utf8PrefixLength calls only
    // while bytes remain.
    const unsigned char lead = p[0];
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    int n;
    if (lead < 0x80) {
        *length = 1;
        return Scan::Valid;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return Scan::Invalid;
    }
    // Bytes are judged in order, so a bad byte before the end gives Invalid even when the
    // character is also cut: E2 82 at the end is Incomplete, but E2 41 is Invalid. Only the second
    // byte has the narrowed range; later ones take 80 to BF.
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

template <typename Text> Text blanked(Text text) {
    for (auto& c : text)
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    return text;
}

// The bounds test comes first, so callers may pass an index just past the end. Only ASCII digits
// count, unlike QChar::isDigit.
bool isDigitAt(const QString& text, qsizetype i) {
    return i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9';
}

bool isHexRunAt(const QString& text, qsizetype i, qsizetype length) {
    if (i + length > text.size())
        return false;
    for (qsizetype k = i; k < i + length; ++k) {
        const char16_t c = text.at(k).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

// Past up to two digits from `i`.
qsizetype skipColourNumber(const QString& text, qsizetype i) {
    for (int k = 0; k < 2 && isDigitAt(text, i); ++k)
        ++i;
    return i;
}

} // namespace

QString fromCp1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[i] = (b >= 0x80 && b < 0xA0) ? QChar(Cp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// Works on UTF-16 units, so a character outside the BMP fails at its first surrogate. Units 0x80
// to 0x9F go through the table too: U+0081 is found there and becomes byte 81, while U+0080 is not
// and gives nothing.
std::optional<QByteArray> toCp1252(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        const auto* it = std::find(Cp1252High.begin(), Cp1252High.end(), u);
        if (it == Cp1252High.end())
            return std::nullopt;
        // The place in the table gives the byte: U+0152 stands at index 12, so it becomes 0x8C.
        bytes.append(static_cast<char>(0x80 + (it - Cp1252High.begin())));
    }
    return bytes;
}

// For the bytes 61 C3 A9, a cut at 2 would fall before the continuation byte A9, so it moves to 1
// and the two-byte character stays whole. A cut at or past the end comes back unchanged.
qsizetype utf8CutPoint(QByteArrayView bytes, qsizetype at, qsizetype from) {
    while (at > from && at < bytes.size() && (uchar(bytes[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

qsizetype utf8PrefixLength(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype length = bytes.size();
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

// Both failures differ from the size: -1 for bad bytes, a shorter length for a cut character.
// Empty input is valid.
bool isValidUtf8(QByteArrayView bytes) {
    return utf8PrefixLength(bytes) == bytes.size();
}

namespace {

// Every character kept: a leading byte-order mark is a character like any other here (a nick
// that begins with one is not the nick without it); files drop their own mark.
QString fromUtf8Whole(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

} // namespace

QString decodeText(QByteArrayView bytes) {
    if (isValidUtf8(bytes))
        return fromUtf8Whole(bytes);
    return fromCp1252(bytes);
}

QString decodeCutText(QByteArrayView bytes) {
    const qsizetype whole = utf8PrefixLength(bytes);
    // Zero counts as UTF-8 here: input holding nothing but the start of a character decodes to
    // empty text.
    if (whole >= 0)
        return fromUtf8Whole(bytes.first(whole));
    return fromCp1252(bytes);
}

QString blankLineBreaks(QString text) {
    return blanked(std::move(text));
}

QByteArray blankLineBreaks(QByteArray text) {
    return blanked(std::move(text));
}

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            out += QStringLiteral("\\\\");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString stripIrcFormatting(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    // The loop header does not advance i, so each case must step past what it consumed.
    for (qsizetype i = 0; i < n;) {
        switch (text.at(i).unicode()) {
        case 0x02: // bold
        case 0x0F: // reset
        case 0x11: // monospace
        case 0x16: // reverse
        case 0x1D: // italics
        case 0x1E: // strike-through
        case 0x1F: // underline
            ++i;
            break;
        case 0x03: { // colour: up to two digits, then ",bg" only when a digit follows
            const qsizetype start = ++i;
            i = skipColourNumber(text, i);
            // A comma belongs to the code only after a foreground number and before a digit: after
            // \x03, "4,5hi" leaves "hi", "4,hi" leaves ",hi" and ",5hi" stays whole. A third digit
            // is text, so "123" leaves "3".
            if (i > start && i < n && text.at(i) == u',' && isDigitAt(text, i + 1))
                i = skipColourNumber(text, i + 1);
            break;
        }
        case 0x04: // hex colour: RRGGBB[,RRGGBB]
            ++i;
            if (isHexRunAt(text, i, 6)) {
                i += 6;
                // The comma and its six digits go together, hence the step of 7; with fewer than
                // six hex digits after it, the comma stays as text.
                if (i < n && text.at(i) == u',' && isHexRunAt(text, i + 1, 6))
                    i += 7;
            }
            break;
        default:
            out.append(text.at(i));
            ++i;
        }
    }
    return out;
}

} // namespace common
