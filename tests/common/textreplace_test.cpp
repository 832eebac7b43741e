/*
 * Runs ReplaceAllNoCase over a table of texts and checks both of its outputs, the returned string
 * and the caller's variable, which is changed in place. Inputs are UTF-8 literals, so case folding
 * beyond ASCII is covered too.
 */
#include "common/textreplace.h"

#include <gtest/gtest.h>

using common::ReplaceAllNoCase;

namespace {

struct ReplaceCase {
    const char* text;
    const char* find;
    const char* replacement;
    const char* expected;
};

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, ReplacesEveryOccurrenceIgnoringCase) {
    const ReplaceCase& c = GetParam();
    QString text = QString::fromUtf8(c.text);
    const QString result =
        ReplaceAllNoCase(text, QString::fromUtf8(c.find), QString::fromUtf8(c.replacement));
    EXPECT_EQ(result, QString::fromUtf8(c.expected));
    EXPECT_EQ(text, QString::fromUtf8(c.expected)); // the caller's variable follows
}

// "aXa" becoming "axxa" shows that inserted text is not searched again, which would never end when
// the replacement contains the search text. The "İ" row guards positions: its lower-case form can
// take two code units, so an offset found in a lowered copy may not fit the original.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTest,
    ::testing::Values(ReplaceCase{"Song.MP3", ".mp3", "", "Song"},
                      ReplaceCase{"a.mp3.MP3", ".mp3", "", "a"},
                      ReplaceCase{"100", "0", "center", "1centercenter"},
                      ReplaceCase{"-1000", "0", "center", "-1centercentercenter"},
                      ReplaceCase{"aXa", "x", "xx", "axxa"}, ReplaceCase{"abc", "x", "y", "abc"},
                      ReplaceCase{"Party.Mp3 Mix.mp3", ".mp3", "", "Party Mix"},
                      ReplaceCase{"/Music/Folder\\Song.mp3", "/music/folder", "", "\\Song.mp3"},
                      ReplaceCase{"ÄÖÜ.mp3 und äöü", "äöü", "x", "x.mp3 und x"},
                      ReplaceCase{"xxx", "x", "", ""},
                      ReplaceCase{"keeps Case", "CASE", "Case", "keeps Case"},
                      ReplaceCase{"İstanbul.MP3", ".mp3", "", "İstanbul"}));

// An empty search text would match at every position, so it has to count as no match.
TEST(Replace, EmptyFindLeavesTextAlone) {
    QString text = QStringLiteral("abc");
    EXPECT_EQ(ReplaceAllNoCase(text, QString(), QStringLiteral("z")), QStringLiteral("abc"));
    EXPECT_EQ(text, QStringLiteral("abc"));
}

} // namespace
