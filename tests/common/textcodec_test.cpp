#include "common/textcodec.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    bool utf8;     // isValidUtf8
    QString whole; // decodeText
    QString cut;   // decodeCutText
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReadsUtf8OrElseWindows1252) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(common::isValidUtf8(c.bytes), c.utf8);
    EXPECT_EQ(common::decodeText(c.bytes), c.whole);
    EXPECT_EQ(common::decodeCutText(c.bytes), c.cut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", true, QString(), QString()},
        DecodeCase{"Ascii", "plain", true, "plain", "plain"},
        DecodeCase{"Utf8", "caf\xC3\xA9 \xD0\x94\xCE\xA9", true, u8("café ДΩ"), u8("café ДΩ")},
        DecodeCase{"Utf8FourBytes", "\xF0\x9F\x8E\xB5", true, u8("🎵"), u8("🎵")},
        // Every character kept: a name behind a byte-order mark is not the name alone.
        DecodeCase{"ByteOrderMarkKept", "\xEF\xBB\xBF" "Carl", true, QStringLiteral("\uFEFFCarl"),
                   QStringLiteral("\uFEFFCarl")},
        DecodeCase{"TwoByteOrderMarks", "\xEF\xBB\xBF\xEF\xBB\xBF", true,
                   QStringLiteral("\uFEFF\uFEFF"), QStringLiteral("\uFEFF\uFEFF")},
        // An old 8-bit text keeps its characters, the code page's 0x80..0x9F included.
        DecodeCase{"Cp1252", "caf\xE9 \x80\x9B\xAB\xB3 \x9F", false, u8("café €›«³ Ÿ"),
                   u8("café €›«³ Ÿ")},
        // The five bytes the code page leaves unassigned read as themselves.
        DecodeCase{"UnassignedBytes", "\x81\x8D\x8F\x90\x9D", false,
                   u8("\u0081\u008D\u008F\u0090\u009D"), u8("\u0081\u008D\u008F\u0090\u009D")},
        // Cut inside "é" (C3 A9), "Ω" (CE A9) or "🎵" (F0 9F 8E B5): 8-bit text as a whole,
        // the complete characters when a buffer may have cut it.
        DecodeCase{"CutAlone", "\xC3", false, u8("Ã"), QString()},
        DecodeCase{"CutTwoByte", "ab\xCE", false, u8("abÎ"), "ab"},
        DecodeCase{"CutFourByte", "\xD0\x94\xF0\x9F\x8E", false, u8("Ð”ðŸŽ"), u8("Д")},
        // Overlong forms, encoded surrogates and code points past U+10FFFF are not UTF-8.
        DecodeCase{"Overlong", "\xC0\xAF", false, u8("À¯"), u8("À¯")},
        DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", false, u8("à€¯"), u8("à€¯")},
        DecodeCase{"Surrogate", "\xED\xA0\x80", false, u8("í\u00A0€"), u8("í\u00A0€")},
        DecodeCase{"PastLastCodePoint", "\xF4\x90\x80\x80", false, u8("ô\u0090€€"),
                   u8("ô\u0090€€")},
        DecodeCase{"StrayContinuation", "a\xA9", false, u8("a©"), u8("a©")}),
    [](const auto& info) { return info.param.name; });

TEST(Cp1252, EveryByteWritesBackAsItself) {
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        EXPECT_EQ(common::toCp1252(common::fromCp1252(byte)), byte) << b;
    }
    EXPECT_EQ(common::toCp1252(u8("café €™")), QByteArray("caf\xE9 \x80\x99"));
    EXPECT_FALSE(common::toCp1252(u8("café Д")));
    EXPECT_FALSE(common::toCp1252(u8("🎵")));
}

TEST(BlankLineBreaks, NoLineBreakOrNulSurvives) {
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"plain", "plain"},           {"x\r\nQUIT :x", "x  QUIT :x"},
        {"\nlead", " lead"},          {QByteArray("nul\0byte", 8), "nul byte"},
        {"tab\tstays", "tab\tstays"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::blankLineBreaks(c.in), c.out) << c.in.toHex(' ').constData();
        EXPECT_EQ(common::blankLineBreaks(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
    EXPECT_EQ(common::blankLineBreaks(u8("Zoé\r\n♪")), u8("Zoé  ♪"));
}

TEST(EscapeControls, OneReadableLineThatReadsBackUnambiguously) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"songs/Love Me Tender.mp3", "songs/Love Me Tender.mp3"},
        {"Love Me\r\nTender.mp3", "Love Me\\r\\nTender.mp3"},
        {"a\tb", "a\\tb"},
        {"esc\x1B[2J bell\x07 del\x7F", "esc\\x1b[2J bell\\x07 del\\x7f"},
        {"c1 \xC2\x85 \xC2\x9B", "c1 \\x85 \\x9b"},
        {"a\\b", "a\\\\b"}, // a backslash of the name itself, not an escape
        {"«¬» Zoé ♪ 🎵", "«¬» Zoé ♪ 🎵"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::escapeControls(u8(c.in)), u8(c.out)) << c.in;
    EXPECT_EQ(common::escapeControls(QString(QChar(0))), "\\x00");
}

TEST(StripIrcFormatting, RemovesEveryCodeAndOnlyThem) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain, with 12,34 digits", "plain, with 12,34 digits"},
        {"\x02"
         "bold\x02 \x1Ditalic\x1D \x1Funder\x1F \x1Estrike\x1E \x11mono\x11 \x16rev\x0F",
         "bold italic under strike mono rev"},
        {"\x03"
         "4red\x03 \x03"
         "04,12on blue\x03 none",
         "red on blue none"},
        {"\x03"
         "123",
         "3"}, // two digits at most
        {"\x03"
         "4,",
         ","}, // no digit after the comma: the comma stays
        {"\x03"
         "5,x",
         ",x"},
        {"\x03"
         ",5x",
         ",5x"}, // no foreground: nothing more is taken
        {"\x03"
         "04,123",
         "3"}, // two background digits at most
        {"\x04"
         "FF00aa,000000hex",
         "hex"},
        {"\x04"
         "ff00AAhex\x04"
         "123456,abcdefz",
         "hexz"},
        {"\x04"
         "FF00 short",
         "FF00 short"},
        {"\x04"
         "12345g",
         "12345g"},
        {"\x04"
         "FF00AA,12",
         ",12"},
        {"end\x03", "end"},
        {"end\x04", "end"},
        {"\x03", ""},
        {"", ""},
        {"\x02«¬» Zoé ♪ \x02🎵", "«¬» Zoé ♪ 🎵"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::stripIrcFormatting(u8(c.in)), u8(c.out))
            << QByteArray(c.in).toHex(' ').constData();
}

} // namespace
