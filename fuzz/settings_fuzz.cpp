// The settings reader and writer on arbitrary files: a value written is the value read back.

#include "library/settings.h"

#include "fuzz/memoryfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the key and the value to write; the rest is the file.
    if (size == 0)
        return 0;
    const QByteArray file(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    static const char* const sections[] = {"mp3dir", "chat", "listen", "MP3DIR"};
    static const char* const keys[] = {"dir", "vol", "nick", "Dir"};
    static const char* const values[] = {"",
                                         "50",
                                         " spaced ",
                                         "\"quoted\"",
                                         "Caf\xc3\xa9 \xe2\x99\xab",
                                         "a=b;c",
                                         "[x]",
                                         "\xf0\x9f\x8e\xb5 music"};
    const QString section = QString::fromUtf8(sections[data[0] & 3]);
    const QString key = QString::fromUtf8(keys[(data[0] >> 2) & 3]);
    const QString value = QString::fromUtf8(values[(data[0] >> 4) & 7]);

    library::iniValue(file, QStringLiteral("mp3dir"), QStringLiteral("dir"));
    const QByteArray written = library::withIniValue(file, section, key, value);
    FUZZ_REQUIRE(library::iniValue(written, section, key) == value);
    return 0;
}
