/*
 * Checks that the desktop's byte strings carry text as UTF-8 and that cutting or deleting never
 * splits a character.
 */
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

TEST(Ansi, ShortBuffersAndBackspaceTakeWholeCharacters) {
    const QByteArray name("\xD0\x94\xD0\xBC\xF0\x9F\x8E\xB5x"); // "Дм🎵x"
    // Characters end at bytes 2, 4, 8 and 9, so a limit of 7 falls back to 4 and a limit of 10
    // stops at the length, 9.
    const int expected[] = {0, 0, 2, 2, 4, 4, 4, 4, 8, 9, 9};
    for (int max = 0; max <= 10; ++max)
        EXPECT_EQ(desktop::ansiPrefixLength(name, max), expected[max]) << max;
    EXPECT_EQ(desktop::ansiPrefixLength("caf\xE9", 3), 3);

    EXPECT_EQ(desktop::lastAnsiCharacterStart(name), 8);
    EXPECT_EQ(desktop::lastAnsiCharacterStart(name.left(8)), 4);
    // E9 alone is not valid UTF-8, so it counts as one character.
    EXPECT_EQ(desktop::lastAnsiCharacterStart("caf\xE9"), 3);
    EXPECT_EQ(desktop::lastAnsiCharacterStart(""), 0);
}

} // namespace
