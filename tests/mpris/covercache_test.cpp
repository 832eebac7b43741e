/*
 * Checks that a cover is stored once per distinct picture in the cache folder and handed out as a
 * file address, and that an empty string is given when there is none to hand out. The test lays
 * out songs and pictures, asks for the address of each song's cover and reads the file behind it.
 */
#include "mpris/covercache.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace {

bool write(const QString& path, const QByteArray& bytes) {
    // The folder is made before the open, which would fail without it. A short write counts as
    // failure too.
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) &&
           f.write(bytes) == bytes.size();
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Covers come from the song's folder here; the player's tests show embedded ones.
TEST(CoverCache, OneFilePerPictureHandedOverAsAFileAddress) {
    QTemporaryDir root;
    const QString music = root.filePath("music"), cache = root.filePath("cache/covers");
    // The two "gold" pictures have different names and folders but equal bytes, so only their
    // contents can make them share a file.
    ASSERT_TRUE(write(music + "/Abba/Gold/01.flac", "x") && write(music + "/Abba/Gold/02.mp3", "x") &&
                write(music + "/Abba/Gold/cover.jpg", "gold") &&
                write(music + "/Abba/Gold (copy)/01.ogg", "x") &&
                write(music + "/Abba/Gold (copy)/Folder.jpg", "gold") &&
                write(music + "/Blondie/Parallel/01.opus", "x") &&
                write(music + "/Blondie/Parallel/cover.png", "lines") &&
                write(music + "/Nothing/01.mp3", "x"));
    mpris::CoverCache covers(cache);
    const QString gold = covers.urlFor(music + "/Abba/Gold/01.flac");
    ASSERT_TRUE(gold.startsWith("file://")) << gold.toStdString();
    const QString goldFile = QUrl(gold).toLocalFile();
    EXPECT_TRUE(goldFile.startsWith(cache + "/"));
    EXPECT_TRUE(goldFile.endsWith(".jpg"));
    EXPECT_EQ(contents(goldFile), "gold");
    // The same picture, by another song or from another folder: the same file.
    EXPECT_EQ(covers.urlFor(music + "/Abba/Gold/02.mp3"), gold);
    EXPECT_EQ(covers.urlFor(music + "/Abba/Gold (copy)/01.ogg"), gold);
    const QString lines = covers.urlFor(music + "/Blondie/Parallel/01.opus");
    EXPECT_TRUE(lines.endsWith(".png"));
    EXPECT_EQ(contents(QUrl(lines).toLocalFile()), "lines");
    // Four songs have been asked for so far, with two distinct pictures among them.
    EXPECT_EQ(QDir(cache).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(covers.urlFor(music + "/Nothing/01.mp3"), "");
    EXPECT_EQ(covers.urlFor(""), "");
    // A cache folder that cannot be made: no address rather than one to nothing.
    ASSERT_TRUE(write(root.filePath("blocked"), "a file"));
    // The parent of this cache folder is a plain file. The song does have a cover, so the empty
    // answer is due to the cache alone.
    mpris::CoverCache blocked(root.filePath("blocked/covers"));
    EXPECT_EQ(blocked.urlFor(music + "/Abba/Gold/01.flac"), "");
}
