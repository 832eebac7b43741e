/*
 * Turns file name bytes into text and back, and looks up or opens files by those bytes.
 * fileNameText() walks the bytes with validSequence() and escapes each one that fits no valid
 * sequence. fileNameBytes() turns the escapes back into bytes, and fileFacts() and
 * openForReading() pass their paths through it before calling the system.
 */
#include "common/filenames.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace common {

namespace {

constexpr char16_t kEscapeBase = 0xEF00; // byte 0x80..0xFF -> U+EF80..U+EFFF

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none.
qsizetype validSequence(QByteArrayView bytes, qsizetype at) {
    const auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = b(at);
    if (lead < 0x80)
        return 1;
    qsizetype length;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    // Leads 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a
    // character, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // Has to come before the later bytes are read, since a sequence cut short by the end would be
    // read past it.
    if (at + length > bytes.size())
        return 0;
    if (b(at + 1) < low || b(at + 1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i)
        if (b(at + i) < 0x80 || b(at + i) > 0xBF)
            return 0;
    return length;
}

} // namespace

QString fileNameText(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    qsizetype run = 0; // start of the valid bytes not yet decoded
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = validSequence(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        // In "caf\xE9.mp3" the byte 0xE9 asks for two continuation bytes but "." follows: "caf" is
        // decoded, 0xE9 becomes U+EFE9, and the next run starts at ".mp3".
        text += QString::fromUtf8(bytes.sliced(run, at - run));
        text += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[at])));
        run = ++at;
    }
    text += QString::fromUtf8(bytes.sliced(run));
    return text;
}

QByteArray fileNameBytes(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < kEscapeBase + 0x80 || c > kEscapeBase + 0xFF)
            continue;
        bytes += QStringView(name).sliced(run, i - run).toUtf8();
        bytes += char(c - kEscapeBase);
        run = i + 1;
    }
    bytes += QStringView(name).sliced(run).toUtf8();
    return bytes;
}

FileFacts fileFacts(const QString& path) {
    struct stat st {};
    // Any failure of stat, a folder that may not be searched included, reads as a file that does
    // not exist.
    if (path.isEmpty() || ::stat(fileNameBytes(path).constData(), &st) != 0)
        return {};
    return {true, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), qint64(st.st_size)};
}

int openForReading(const QString& path) {
    return ::open(fileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace common
