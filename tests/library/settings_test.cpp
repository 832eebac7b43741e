/*
 * Checks how a single value is read from and written to an INI file, how the settings classes
 * behave on top of that, and what the table of settings keys promises. The file tests put raw
 * bytes in a temporary mp3.ini, call ReadIniValue or WriteIniValue on its path, and compare the
 * value or the file's bytes with what is expected. Two tables of cases drive the fixtures built on
 * IniFile. The key tests use settings held in memory instead, and the last one looks the keys up
 * in the manual page's source.
 */
#include "library/memorysettings.h"
#include "library/settings.h"
#include "library/settingskeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using library::ReadIniValue;
using library::WriteIniValue;

namespace {

const QByteArray Bom("\xEF\xBB\xBF");

// The text as a Windows editor saves it as "Unicode": UTF-16LE after its byte-order mark.
QByteArray utf16le(const char* utf8) {
    // Built unit by unit, low byte first: "D" becomes 44 00. The zero bytes rule out a plain C
    // string, which would end at the first one. A character outside the basic plane passes as its
    // two surrogates.
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : QString::fromUtf8(utf8)) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Only the path is set up, not the file: a test that puts nothing starts without one.
class IniFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("mp3.ini");
    }

    // Opened without QIODevice::Text, so line ends and stray bytes reach the file as given. The
    // file is closed on return, before the code tested opens it.
    void put(const QByteArray& bytes) {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray bytes() const {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    QString path_;
};

struct ReadCase {
    // Also becomes the end of the test's name in gtest, so it must be unique in its table and hold
    // only letters, digits or underscores.
    const char* name;
    QByteArray file;
    QString key;
    QString expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// A fixture of its own, since gtest wants the tests of one suite to share one class and the plain
// TEST_F tests use IniFile.
class IniRead : public IniFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniRead, FindsWhatTheFileHolds) {
    put(GetParam().file);
    EXPECT_EQ(ReadIniValue("mp3dir", GetParam().key, path_), GetParam().expected);
}

// The section's name runs to the last bracket on the line, so "[mp3dir] ; old [v1]" is another
// section; a line with no closing bracket is no header, and the keys after it still belong to the
// section above. Of twin sections or keys the first wins, even a bare key without a value. A
// byte-order mark settles the encoding. Without one the file is UTF-8 only if all of it is valid:
// the lone E9 in VOL makes the C3 A9 in DIR read as two code page characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"Crlf", "[mp3dir]\r\nDIR=/music\r\nVOL=50\r\n", "vol", "50"},
        ReadCase{"Lf", "[mp3dir]\nDIR=/music\nVOL=50\n", "dir", "/music"},
        ReadCase{"NoFinalLineEnd", "[mp3dir]\r\nVOL=50", "vol", "50"},
        ReadCase{"ByteOrderMarkBeforeHeader", Bom + "[mp3dir]\r\nDIR=/m\r\n", "dir", "/m"},
        ReadCase{"NamesIgnoreCase", "[MP3Dir]\ndIr=/m\n", "DIR", "/m"},
        ReadCase{"BlanksAroundNamesAndValue", "[ mp3dir ]\n\t dir \t=  /my music \t\n", "dir",
                 "/my music"},
        ReadCase{"NoSectionAtAll", "DIR=/m\nVOL=50\n", "dir", ""},
        ReadCase{"KeyBeforeFirstSection", "DIR=/stray\n[mp3dir]\nVOL=50\n", "dir", ""},
        ReadCase{"KeyInOtherSection", "[other]\nDIR=/no\n[mp3dir]\nVOL=1\n", "dir", ""},
        ReadCase{"OnlyFirstOfTwinSectionsCounts", "[mp3dir]\nVOL=1\n[x]\n[MP3DIR]\nDIR=/m\n", "dir",
                 ""},
        ReadCase{"FirstOfTwinSectionsWins", "[mp3dir]\nDIR=/a\n[mp3dir]\nDIR=/b\n", "dir", "/a"},
        ReadCase{"HeaderNameEndsAtLastBracket", "[mp3dir] ; old [v1]\nDIR=/m\n", "dir", ""},
        ReadCase{"HeaderWithCommentAfterIt", "[mp3dir] ; old\nDIR=/m\n", "dir", "/m"},
        ReadCase{"UnclosedHeaderStaysInSectionBefore", "[mp3dir]\nVOL=1\n[mp3dir\nDIR=/m\n", "dir",
                 "/m"},
        ReadCase{"UnclosedHeaderIsNoSection", "[other]\n[mp3dir\nDIR=/m\n", "dir", ""},
        ReadCase{"BareKeyIsEmpty", "[mp3dir]\nDIR\nDIR=/later\n", "dir", ""},
        ReadCase{"BareKeyWithBlanks", "[mp3dir]\n  vol  \n", "vol", ""},
        ReadCase{"FirstDuplicateWins", "[mp3dir]\nDIR=/first\ndir=/second\n", "dir", "/first"},
        ReadCase{"LineWithoutEqualsIsOtherKey", "[mp3dir]\njust words\nDIR=/m\n", "dir", "/m"},
        ReadCase{"CommentedKeyIgnored", "[mp3dir]\n;DIR=/old\nDIR=/new\n", "dir", "/new"},
        ReadCase{"EqualsInValue", "[mp3dir]\nDIR=a=b\n", "dir", "a=b"},
        ReadCase{"EmptyValue", "[mp3dir]\nDIR=\nVOL=1\n", "dir", ""},
        ReadCase{"DoubleQuotesDropped", "[mp3dir]\nDIR=\"  /m \"\n", "dir", "  /m "},
        ReadCase{"SingleQuotesDropped", "[mp3dir]\nDIR='/m'\n", "dir", "/m"},
        ReadCase{"UnmatchedQuoteKept", "[mp3dir]\nDIR=\"/m'\n", "dir", "\"/m'"},
        ReadCase{"CodePage1252", "[mp3dir]\nDIR=caf\xE9 \x80\x99\n", "dir",
                 QString::fromUtf8("café €\u2122")},
        ReadCase{"Utf8WithByteOrderMark", Bom + "[mp3dir]\nDIR=caf\xC3\xA9\n", "dir",
                 QString::fromUtf8("café")},
        ReadCase{"Utf8WithoutByteOrderMark", "[mp3dir]\nDIR=/\xD0\x94\xD0\xBE\xF0\x9F\x8E\xB5\n",
                 "dir", QString::fromUtf8("/До🎵")},
        ReadCase{"InvalidUtf8ReadsAsCodePage", "[mp3dir]\nDIR=/\xC3\xA9\nVOL=\xE9\n", "dir",
                 QString::fromUtf8("/Ã©")},
        ReadCase{"EncodedSurrogateIsNoUtf8", "[mp3dir]\nDIR=\xED\xA0\x80\n", "dir",
                 QString::fromUtf8("í\u00A0€")},
        ReadCase{"Utf16WithByteOrderMark", utf16le("[MP3DIR]\r\nDir=/Дождь 東京\r\n"), "dir",
                 QString::fromUtf8("/Дождь 東京")},
        ReadCase{"Utf16BareKey", utf16le("[mp3dir]\r\nVOL\r\n"), "vol", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFile, MissingFileReadsEmpty) {
    EXPECT_EQ(ReadIniValue("mp3dir", "dir", path_), "");
    EXPECT_FALSE(QFile::exists(path_));
}

TEST_F(IniFile, LongValueIsCutTo749Characters) {
    // VOL comes after the long line to show that the 51 characters cut off are dropped and not
    // taken for a line of their own; at exactly 749 it is kept whole.
    const QByteArray long800(800, 'x');
    put("[mp3dir]\r\nDIR=" + long800 + "\r\nVOL=" + QByteArray(749, 'v') + "\r\n");
    EXPECT_EQ(ReadIniValue("mp3dir", "dir", path_), QString(749, u'x'));
    EXPECT_EQ(ReadIniValue("mp3dir", "vol", path_), QString(749, u'v'));
}

struct WriteCase {
    const char* name;
    std::optional<QByteArray> before; // no file when empty
    QString key;
    QString value;
    // The whole file, byte for byte, so a change to any other line, line end or encoding fails the
    // case.
    QByteArray after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class IniWrite : public IniFile, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyItsOwnLine) {
    if (GetParam().before)
        put(*GetParam().before);
    ASSERT_TRUE(WriteIniValue("mp3dir", GetParam().key, GetParam().value, path_));
    EXPECT_EQ(bytes(), GetParam().after);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"mp3.ini"}); // no temporary file left behind
}

// An updated line keeps its key's spelling and the blanks before the value, but not those after: "
// Dir = /old  " becomes "  Dir = /new". A new key is written in capitals after the last line of
// the section that is not blank, so the empty line before "[other]" stays where it was. A code
// page file stays one while the value fits and the result could not be read as UTF-8; otherwise
// all of it is converted, comments included. Each CR or LF in a value becomes one blank, so
// "VOL=99" cannot begin a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"NewFile", std::nullopt, "dir", "/music", "[mp3dir]\r\nDIR=/music\r\n"},
        WriteCase{"HandWrittenKeyUpdatedInPlace", "[mp3dir]\ndir=/old\nvol=5\n", "DIR", "/new",
                  "[mp3dir]\ndir=/new\nvol=5\n"},
        WriteCase{"OtherSectionsAndCommentsKept",
                  "; my player\r\n[other]\r\nA = 1\r\n\r\n[MP3DIR]\r\n  Dir = /old  \r\n"
                  "# note\r\nVOL=50\r\n[last]\r\nB=2",
                  "dir", "/new",
                  "; my player\r\n[other]\r\nA = 1\r\n\r\n[MP3DIR]\r\n  Dir = /new\r\n"
                  "# note\r\nVOL=50\r\n[last]\r\nB=2"},
        WriteCase{"KeyAddedAfterLastLineOfSection",
                  "[mp3dir]\r\nDIR=/m\r\n; end\r\n\r\n[other]\r\nA=1\r\n", "vol", "50",
                  "[mp3dir]\r\nDIR=/m\r\n; end\r\nVOL=50\r\n\r\n[other]\r\nA=1\r\n"},
        WriteCase{"KeyAddedToSectionEndingTheFile", "[mp3dir]\nDIR=/m", "vol", "50",
                  "[mp3dir]\nDIR=/m\nVOL=50"},
        // The file ends in the CR of a CR LF cut short: that is the key's line end.
        WriteCase{"BareKeyEndingTheFileWithACr", "k\n[mp3dir]\r\ndir\r", "dir", "/m",
                  "k\n[mp3dir]\r\ndir=/m\r\n"},
        WriteCase{"KeyAddedAfterALineEndingTheFileWithACr", "[mp3dir]\r\nDIR=/m\r", "vol", "50",
                  "[mp3dir]\r\nDIR=/m\r\nVOL=50\r\n"},
        WriteCase{"SectionAppendedWithFilesLineEnds", "[other]\nA=1", "vol", "50",
                  "[other]\nA=1\n[mp3dir]\nVOL=50\n"},
        WriteCase{"KeyAddedToFirstOfTwinSections", "[mp3dir]\nDIR=/m\n[x]\n[MP3DIR]\nA=1\n", "vol",
                  "50", "[mp3dir]\nDIR=/m\nVOL=50\n[x]\n[MP3DIR]\nA=1\n"},
        WriteCase{"NoSectionAtAll", "DIR=/stray\n", "dir", "/m", "DIR=/stray\n[mp3dir]\nDIR=/m\n"},
        WriteCase{"FirstDuplicateUpdated", "[mp3dir]\nDIR=/a\nDIR=/b\n", "dir", "/c",
                  "[mp3dir]\nDIR=/c\nDIR=/b\n"},
        WriteCase{"LineWithoutEqualsKept", "[mp3dir]\r\njunk\r\nVOL=1\r\n", "vol", "2",
                  "[mp3dir]\r\njunk\r\nVOL=2\r\n"},
        WriteCase{"ByteOrderMarkKeptAndUtf8Written", Bom + "[mp3dir]\r\nDIR=/m\r\n", "dir",
                  QString::fromUtf8("/café"), Bom + "[mp3dir]\r\nDIR=/caf\xC3\xA9\r\n"},
        WriteCase{"OnlyByteOrderMark", Bom, "vol", "1", Bom + "[mp3dir]\r\nVOL=1\r\n"},
        WriteCase{"NewFileIsUtf8", std::nullopt, "dir", QString::fromUtf8("/café €ж"),
                  "[mp3dir]\r\nDIR=/caf\xC3\xA9 \xE2\x82\xAC\xD0\xB6\r\n"},
        WriteCase{"CodePageKeptWhenValueFits", "; d\xE9j\xE0\n[mp3dir]\nDIR=/old\n", "dir",
                  QString::fromUtf8("/café €"), "; d\xE9j\xE0\n[mp3dir]\nDIR=/caf\xE9 \x80\n"},
        WriteCase{
            "CodePageBecomesUtf8WhenValueDoesNotFit", "; d\xE9j\xE0\n[mp3dir]\nDIR=/old\n", "dir",
            QString::fromUtf8("/Дождь"),
            "; d\xC3\xA9j\xC3\xA0\n[mp3dir]\nDIR=/\xD0\x94\xD0\xBE\xD0\xB6\xD0\xB4\xD1\x8C\n"},
        // Once "\xE9" is gone, "\xC3\xA9" (cp1252 "Ã©") would read as UTF-8 "é".
        WriteCase{"CodePageBecomesUtf8RatherThanBeMisread", "; \xC3\xA9\n[mp3dir]\nDIR=\xE9\n",
                  "dir", "/m", "; \xC3\x83\xC2\xA9\n[mp3dir]\nDIR=/m\n"},
        WriteCase{"Utf8FileStaysUtf8", "[mp3dir]\nDIR=/\xD0\x94\n", "vol", QString::fromUtf8("é"),
                  "[mp3dir]\nDIR=/\xD0\x94\nVOL=\xC3\xA9\n"},
        WriteCase{"Utf16StaysUtf16", utf16le("[mp3dir]\r\nDIR=/old\r\n"), "dir",
                  QString::fromUtf8("/Дождь"), utf16le("[mp3dir]\r\nDIR=/Дождь\r\n")},
        WriteCase{"Utf16KeyAdded", utf16le("[mp3dir]\r\nDIR=/m\r\n"), "vol", "50",
                  utf16le("[mp3dir]\r\nDIR=/m\r\nVOL=50\r\n")},
        WriteCase{"Utf16SectionAdded", utf16le("[x]\r\nA=1\r\n"), "vol", "50",
                  utf16le("[x]\r\nA=1\r\n[mp3dir]\r\nVOL=50\r\n")},
        WriteCase{"BareKeyLineReplaced", "[mp3dir]\r\n  dir  \r\nVOL=1\r\n", "dir", "/m",
                  "[mp3dir]\r\n  dir=/m\r\nVOL=1\r\n"},
        WriteCase{"KeyAddedToFirstTwinNotSecond", "[mp3dir]\nVOL=1\n[mp3dir]\nDIR=/b\n", "dir",
                  "/a", "[mp3dir]\nVOL=1\nDIR=/a\n[mp3dir]\nDIR=/b\n"},
        WriteCase{"HeaderWithSecondBracketIsOtherSection", "[mp3dir] ; old [v1]\nDIR=/old\n", "dir",
                  "/m", "[mp3dir] ; old [v1]\nDIR=/old\n[mp3dir]\nDIR=/m\n"},
        WriteCase{"UnclosedHeaderLinesStayInSectionBefore", "[mp3dir]\nVOL=1\n[mp3dir\nDIR=/old\n",
                  "dir", "/m", "[mp3dir]\nVOL=1\n[mp3dir\nDIR=/m\n"},
        WriteCase{"UnclosedHeaderIsNoSectionToAddTo", "[x]\n[mp3dir\n", "vol", "5",
                  "[x]\n[mp3dir\n[mp3dir]\nVOL=5\n"},
        WriteCase{"BlanksKeptInQuotes", std::nullopt, "dir", "  /m",
                  "[mp3dir]\r\nDIR=\"  /m\"\r\n"},
        WriteCase{"LineBreaksBecomeBlanks", std::nullopt, "dir", "/a\r\nVOL=99",
                  "[mp3dir]\r\nDIR=/a  VOL=99\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFile, PlayerFileHoldsSectionAndUpperCaseKeys) {
    ASSERT_TRUE(WriteIniValue("mp3dir", "dir", "/music", path_));
    ASSERT_TRUE(WriteIniValue("mp3dir", "vol", "50", path_));
    ASSERT_TRUE(WriteIniValue("mp3dir", "dir", "/other", path_));
    EXPECT_EQ(bytes(), "[mp3dir]\r\nDIR=/other\r\nVOL=50\r\n");
    EXPECT_EQ(ReadIniValue("mp3dir", "dir", path_), "/other");
    EXPECT_EQ(ReadIniValue("mp3dir", "vol", path_), "50");
}

TEST_F(IniFile, ValuesReadBackAsWritten) {
    // Values that plain writing would lose: outer blanks are trimmed on reading, and one pair of
    // matching quotes is dropped, so these need quotes of their own in the file. 749 characters is
    // the longest that reads back whole.
    const QString values[] = {"  /leading",
                              "/trailing\t",
                              "\"quoted\"",
                              "'quoted'",
                              "",
                              "a=b",
                              "x\"",
                              "\"",
                              "; not a comment",
                              QString(749, u'y'),
                              QString::fromUtf8("Beyoncé – Halo")};
    for (const QString& value : values) {
        ASSERT_TRUE(WriteIniValue("mp3dir", "dir", value, path_));
        EXPECT_EQ(ReadIniValue("mp3dir", "dir", path_), value) << value.toStdString();
    }
    EXPECT_EQ(ReadIniValue("mp3dir", "vol", path_), "");
}

TEST_F(IniFile, UnwritablePlaceReportsFalse) {
    put("[mp3dir]\r\nDIR=/m\r\n");
    const QString notAFolder = path_ + "/mp3.ini";
    const QString missingFolder = dir_.filePath("no/such/folder/mp3.ini");
    // A path below a file, one in a folder that does not exist, and a folder itself. None depends
    // on permissions, which would not stop a test run as root.
    for (const QString& target : {notAFolder, missingFolder, dir_.path()}) {
        EXPECT_FALSE(WriteIniValue("mp3dir", "dir", "/x", target)) << target.toStdString();
        EXPECT_EQ(ReadIniValue("mp3dir", "dir", target), "");
    }
    EXPECT_EQ(bytes(), "[mp3dir]\r\nDIR=/m\r\n");
}

TEST_F(IniFile, IniSettingsUsesItsFile) {
    library::IniSettings settings(path_);
    EXPECT_EQ(settings.read("mp3dir", "vol"), "");
    settings.write("mp3dir", "vol", "75");
    // The file is read directly as well, so that the two halves of the class cannot agree on a
    // wrong place.
    EXPECT_EQ(ReadIniValue("mp3dir", "vol", path_), "75");
    EXPECT_EQ(settings.read("mp3dir", "vol"), "75");

    library::IniSettings nowhere(dir_.filePath("missing/mp3.ini"));
    nowhere.write("mp3dir", "vol", "75"); // silent
    EXPECT_EQ(nowhere.read("mp3dir", "vol"), "");
}

TEST(IniSettingsPath, BesideTheExecutable) {
    // Qt works the folder out from the application object, so one has to exist when this runs.
    EXPECT_EQ(library::IniSettings::defaultPath(),
              QCoreApplication::applicationDirPath() + "/mp3.ini");
}

TEST(MemorySettings, BehavesLikeTheFile) {
    library::MemorySettings settings;
    EXPECT_EQ(settings.read("mp3dir", "dir"), "");
    // preset() fills in a value without noting it in `writes`, so a test can tell what the code
    // wrote from what it was given. As with the file, names ignore case and 800 characters come
    // back as 749.
    settings.preset("mp3dir", "DIR", QString(800, u'z'));
    EXPECT_EQ(settings.read("MP3DIR", "dir"), QString(749, u'z'));
    EXPECT_TRUE(settings.writes.isEmpty());
    settings.write("mp3dir", "vol", "5");
    EXPECT_EQ(settings.read("mp3dir", "VOL"), "5");
    const QList<library::MemorySettings::Write> expected{{"mp3dir", "vol", "5"}};
    EXPECT_EQ(settings.writes, expected);
}

} // namespace

namespace {

// Each stored text is tried on a key whose fallback is 128 and on one whose fallback is empty. Two
// blanks give 128 for the first but come back unchanged for the second; "loud" comes back for
// both, as the value is not checked for being a number.
TEST(SettingsKeys, AMissingOrBlankValueReadsAsItsFallback) {
    const library::SettingsKey& bitrate = library::settingsKey("listen", "bitrate");
    const library::SettingsKey& volume = library::settingsKey("mp3dir", "vol");
    const struct {
        const char* stored; // nullptr: no key
        QString bitrate;
        QString volume;
    } cases[] = {
        {nullptr, "128", ""}, {"", "128", ""},          {"  ", "128", "  "},
        {"64", "64", "64"},   {"loud", "loud", "loud"},
    };
    for (const auto& c : cases) {
        library::MemorySettings settings;
        if (c.stored) {
            settings.preset("LISTEN", "BITRATE", c.stored);
            settings.preset("mp3dir", "vol", c.stored);
        }
        EXPECT_EQ(library::readSetting(settings, bitrate), c.bitrate) << c.stored;
        EXPECT_EQ(library::readSetting(settings, volume), c.volume) << c.stored;
    }
    library::MemorySettings settings;
    library::writeSetting(settings, volume, "50");
    EXPECT_EQ(settings.writes, (QList<library::MemorySettings::Write>{{"mp3dir", "vol", "50"}}));
}

// A key added to the table is one the user can read about.
TEST(SettingsKeys, TheManualNamesEveryKeyInItsSection) {
    QFile page(QStringLiteral(QUORVEL_SOURCE_DIR "/dist/quorvel.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    const qsizetype files = text.indexOf(QStringLiteral("\n.SH FILES\n"));
    ASSERT_GE(files, 0);
    // The first entry under FILES. The heading is 11 characters long, and the search for the next
    // entry starts 20 on, past a .TP that comes right under it, which would otherwise end the
    // slice at once.
    const QString entry =
        text.mid(files, text.indexOf(QStringLiteral("\n.TP\n.I "), files + 20) - files);
    for (const library::SettingsKey& row : library::kSettingsKeys) {
        const QString section = QString::fromUtf8(row.section.data(), row.section.size());
        const QString key = QString::fromUtf8(row.key.data(), row.key.size());
        const qsizetype at = entry.indexOf(QStringLiteral(".BR [") + section + u']');
        ASSERT_GE(at, 0) << section.toStdString();
        // The keys are named before their section, after the section named before them.
        const qsizetype previous = entry.lastIndexOf(QStringLiteral(".BR ["), at - 1);
        // Takes the first word of each line that begins with .B or .BR, in either case;
        // MultilineOption lets ^ match at each line and not just at the start of the text. Static,
        // so it is compiled once for all rows.
        static const QRegularExpression named(QStringLiteral("^\\.BR? ([a-z]+)"),
                                              QRegularExpression::MultilineOption |
                                                  QRegularExpression::CaseInsensitiveOption);
        // For the first section named, `previous` is -1 and the slice starts at 0. With a section
        // before it at 40 and this one at 90, the slice is characters 41 to 89.
        QStringList keys;
        for (const auto& match : named.globalMatch(entry.mid(previous + 1, at - previous - 1)))
            keys << match.captured(1).toLower();
        // A whole word has to match: "volume" on the page would not do for "vol".
        EXPECT_TRUE(keys.contains(key)) << section.toStdString() << " " << key.toStdString();
    }
}

} // namespace
