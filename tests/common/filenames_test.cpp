/*
 * Checks that a file name keeps its exact bytes on the way to a QString and back, and that a file
 * can be looked up and opened by that text. The first test converts byte strings, valid UTF-8 and
 * broken, without touching the disk. The second creates a real file with a name that is not UTF-8
 * and reaches it through the converted text.
 */
#include "common/filenames.h"

#include "support/qtprinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Every name comes back as the same bytes; a UTF-8 name reads as Qt reads it.
TEST(FileNames, TextGivesBackTheBytes) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {"ascii", "Love Song.mp3", true},
        {"utf8", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5.mp3", true},
        {"latin1", "caf\xE9 latin1.mp3", false},
        {"latin1 beside utf8", "\xC3\xA9t\xE9", false},
        {"overlong slash", "a\xC0\xAF" "b", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut at the end", "song\xE2\x82", false},
        {"lone continuation", "\x80\xBF", false},
        {"every high byte", QByteArray("\xFF\xFE\xF5\xC1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = common::fileNameText(c.bytes);
        EXPECT_EQ(common::fileNameBytes(text), c.bytes);
        if (c.utf8)
            EXPECT_EQ(text, QString::fromUtf8(c.bytes));
        else
            EXPECT_NE(text, QString::fromUtf8(c.bytes));
    }
    // A byte that is not part of valid UTF-8 becomes the character 0xEF00 plus its value: E9 gives
    // U+EFE9.
    EXPECT_EQ(common::fileNameText("caf\xE9"), QStringLiteral("caf") + QChar(0xEFE9));
}

TEST(FileNames, FactsAndOpeningGoByTheBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The byte E9 is added after encodeName(), so the name on disk holds it raw.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xE9.mp3";
    FILE* f = std::fopen(raw.constData(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    const QString path = common::fileNameText(raw);
    const common::FileFacts facts = common::fileFacts(path);
    EXPECT_TRUE(facts.exists);
    EXPECT_TRUE(facts.isFile);
    EXPECT_EQ(facts.size, 3);
    const int fd = common::openForReading(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
    EXPECT_TRUE(common::fileFacts(dir.path()).isDir);
    // fromUtf8() puts a replacement character where E9 was, and that names a different file.
    EXPECT_FALSE(common::fileFacts(QString::fromUtf8(raw)).exists); // what Qt's reading names
}

} // namespace
