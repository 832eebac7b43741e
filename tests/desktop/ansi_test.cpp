#include "desktop/ansi.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(Ansi, CarriesEveryScriptAsUtf8) {
    for (const char* utf8 :
         {"«¬» Quorvel Player ¬ \\›y Vundo mp³ é €", "Дождь", "Σmega", "雨の日", "🎵 emoji 🎸", ""}) {
        const QString text = QString::fromUtf8(utf8);
        EXPECT_EQ(desktop::toAnsi(text), QByteArray(utf8));
        EXPECT_EQ(desktop::fromAnsi(desktop::toAnsi(text)), text);
    }
}

struct ReadCase {
    const char* name;
    QByteArray bytes;
    QString whole; // fromAnsi
    QString cut;   // fromAnsiCut
};

class AnsiRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AnsiRead, ReadsUtf8OrElseWindows1252) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(desktop::fromAnsi(c.bytes), c.whole);
    EXPECT_EQ(desktop::fromAnsiCut(c.bytes.constData(), c.bytes.size()), c.cut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiRead,
    ::testing::Values(
        ReadCase{"Ascii", "plain", "plain", "plain"},
        ReadCase{"Utf8", "\xD0\x94\xCE\xA9", QString::fromUtf8("ДΩ"), QString::fromUtf8("ДΩ")},
        // An old 8-bit text keeps its characters, the code page's 0x80..0x9F included.
        ReadCase{"Cp1252", "caf\xE9 \x80\x9B\xAB\xB3", QString::fromUtf8("café €›«³"),
                 QString::fromUtf8("café €›«³")},
        ReadCase{"UndefinedByte", QByteArray("\x81", 1), QString(QChar(0x81)),
                 QString(QChar(0x81))},
        // Cut inside "Ω" (CE A9) or inside "🎵" (F0 9F 8E B5).
        ReadCase{"CutTwoByte", "ab\xCE", QString::fromUtf8("abÎ"), "ab"},
        ReadCase{"CutFourByte", "\xD0\x94\xF0\x9F\x8E", QString::fromUtf8("Ð”ðŸŽ"),
                 QString::fromUtf8("Д")},
        // Overlong forms and encoded surrogates are not UTF-8.
        ReadCase{"Overlong", "\xC0\xAF", QString::fromUtf8("À¯"), QString::fromUtf8("À¯")},
        ReadCase{"Surrogate", "\xED\xA0\x80", QString::fromUtf8("í\xC2\xA0€"),
                 QString::fromUtf8("í\xC2\xA0€")}),
    [](const auto& info) { return info.param.name; });

TEST(Ansi, ShortBuffersAndBackspaceTakeWholeCharacters) {
    const QByteArray name("\xD0\x94\xD0\xBC\xF0\x9F\x8E\xB5x"); // "Дм🎵x"
    const int expected[] = {0, 0, 2, 2, 4, 4, 4, 4, 8, 9, 9};
    for (int max = 0; max <= 10; ++max)
        EXPECT_EQ(desktop::ansiPrefixLength(name, max), expected[max]) << max;
    EXPECT_EQ(desktop::ansiPrefixLength("caf\xE9", 3), 3);

    EXPECT_EQ(desktop::lastAnsiCharacterStart(name), 8);
    EXPECT_EQ(desktop::lastAnsiCharacterStart(name.left(8)), 4);
    EXPECT_EQ(desktop::lastAnsiCharacterStart("caf\xE9"), 3);
    EXPECT_EQ(desktop::lastAnsiCharacterStart(""), 0);
}

} // namespace
