/*
 * Checks how song formats, tags and cover art are read from real files in four formats. The songs
 * come ready made from FormatSongs and are shared, so tests that need another name, other tags or
 * other neighbours work on copies in a temporary folder of their own. One table of expected values
 * drives the format, cover and thread tests. The later tests rewrite tags with command line tools,
 * or build ID3v2.4 tags byte by byte and put them in front of a real MP3, to reach limits that
 * ordinary songs don't.
 */
#include "player/coverart.h"
#include "player/songformat.h"
#include "player/songtags.h"

#include "formatsongs.h"
#include "support/childprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using player::SongFormat;
using player::SongTags;
using testsupport::FormatSongs;
using testsupport::runProgram;

namespace {

class SongTagsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test meets a song that
        // could not be made.
        if (!FormatSongs::get().ok())
            GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    }
    static QString song(const QString& name) { return FormatSongs::get().path(name); }

    // The song copied alone into a folder of its own, under another name.
    QString copied(const QString& name, const QString& as) {
        const QString to = dir_.filePath(as);
        // QFile::copy does not overwrite, so a name must be free again before it is reused; loops
        // therefore remove their copy at the end of each round.
        QFile::copy(song(name), to);
        return to;
    }
    QTemporaryDir dir_;
};

// Titles and numbers differ from row to row, so tags taken from another song can't pass.
// embeddedCover says whether the song still has a picture when no image lies beside it.
const struct {
    const char* file;
    SongFormat format;
    SongTags tags;
    bool embeddedCover;
} formats[] = {
    {"tone.mp3", SongFormat::Mp3, {"MP3", "Ärtist", "Albüm", 3}, true},
    {"tone.flac", SongFormat::Flac, {"FLAC", "Ärtist", "Albüm", 4}, true},
    {"tone.ogg", SongFormat::Vorbis, {"Vorbis", "Ärtist", "Albüm", 5}, false},
    {"tone.opus", SongFormat::Opus, {"Opus", "Ärtist", "Albüm", 6}, true},
};

} // namespace

TEST_F(SongTagsTest, EveryFormatByItsBytesWhateverItsName) {
    for (const auto& f : formats) {
        SCOPED_TRACE(f.file);
        EXPECT_EQ(player::songFormat(song(f.file)), f.format);
        EXPECT_EQ(player::ReadSongTags(song(f.file)), f.tags);
        // Named as another format: the bytes decide.
        const QString renamed = copied(f.file, QStringLiteral("misnamed.%1")
                                                   .arg(f.format == SongFormat::Mp3 ? "flac" : "mp3"));
        // The MP3 is read as misnamed.flac and the other three as misnamed.mp3, so no copy keeps
        // its true suffix.
        EXPECT_EQ(player::songFormat(renamed), f.format);
        EXPECT_EQ(player::ReadSongTags(renamed), f.tags);
        // Three rounds use misnamed.mp3: left in place, it would block the next copy and the
        // previous song would be read again.
        QFile::remove(renamed);
    }
}

TEST_F(SongTagsTest, EmbeddedCoverElseTheFoldersPicture) {
    const QByteArray png = testsupport::fileBytes(song("cover.png"));
    // Without this, an unreadable picture would equal the empty data of a cover that was not
    // found.
    ASSERT_FALSE(png.isEmpty());
    for (const auto& f : formats) {
        SCOPED_TRACE(f.file);
        // The fixture folder holds cover.png: the Ogg song, which has no picture, shows it.
        const player::CoverArt art = player::ReadCoverArt(song(f.file));
        // The embedded covers equal cover.png byte for byte, so this holds whichever source is
        // used; the copy below tells the sources apart.
        EXPECT_EQ(art.data, png);
        EXPECT_EQ(art.mimeType, "image/png");
        // Alone in a folder without pictures, only an embedded cover is found.
        const QString alone = copied(f.file, QStringLiteral("alone.%1").arg(QFileInfo(f.file).suffix()));
        EXPECT_EQ(player::ReadCoverArt(alone).isNull(), !f.embeddedCover);
        QFile::remove(alone);
    }
}

TEST_F(SongTagsTest, FolderPicturesInTheirOrderAndAnyCase) {
    // The Ogg song has no picture of its own that could hide the folder's choice.
    const QString ogg = copied("tone.ogg", "song.ogg");
    const struct {
        QStringList present;
        QString shown;
    } cases[] = {
        {{"back.jpg", "Cover.PNG"}, "Cover.PNG"},
        {{"front.jpg", "Folder.jpg"}, "Folder.jpg"},
        {{"cover.png", "front.jpg", "cover.jpg"}, "cover.jpg"},
        {{"back.jpg", "cover.gif"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present.join(' ').toStdString());
        for (const QString& name : c.present) {
            QFile image(dir_.filePath(name));
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
            // Each file holds its own name instead of an image, so the data returned shows which
            // one was chosen. The expected type can then only follow from the name.
            image.write(name.toUtf8());
        }
        const player::CoverArt art = player::ReadCoverArt(ogg);
        EXPECT_EQ(art.data, c.shown.toUtf8());
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(art.mimeType, c.shown.endsWith("PNG") ? "image/png" : "image/jpeg");
        }
        // Pictures left behind would compete in the next case.
        for (const QString& name : c.present)
            QFile::remove(dir_.filePath(name));
    }
}

TEST_F(SongTagsTest, WhatHoldsNoTagsGivesNone) {
    const QString empty = dir_.filePath("empty.flac");
    // Opening for writing creates the file, and the temporary closes it at once, leaving zero
    // bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString garbage = dir_.filePath("garbage.ogg");
    QFile g(garbage);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // Starts with the mark of an Ogg page, but what follows is no valid page header, so
    // recognising the first four bytes is not enough to find tags.
    g.write("OggS" + QByteArray(4000, '\x7f'));
    g.close();
    for (const QString& path : {empty, garbage, dir_.filePath("missing.opus"), song("tone.wav")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(player::ReadSongTags(path), SongTags());
        EXPECT_TRUE(player::ReadCoverArt(dir_.filePath("missing.opus")).isNull());
    }
}

// The tag index reads thousands of songs on threads of its own.
TEST_F(SongTagsTest, ThreadsReadAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Five rounds over four songs make 20 per thread and 80 in all, on the same files. A
            // song counts once at most, as the cover is not read when the tags already differ.
            for (int round = 0; round < 5; ++round)
                for (const auto& f : formats)
                    if (player::ReadSongTags(song(f.file)) != f.tags ||
                        player::ReadCoverArt(song(f.file)).isNull())
                        ++wrong;
        });
    // Joining comes before the count is read, and destroying a thread still joinable would end the
    // program.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

namespace {

// Spreads a number over four bytes of seven bits, highest first, with each top bit clear: 257
// becomes 00 00 02 01. Only values below 2^28 fit, which the 20 MB title's length does.
QByteArray synchsafe(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[3 - i] = char((v >> (7 * i)) & 0x7f);
    return b;
}

// An ID3v2.4 frame of UTF-8 text; compressed with its data length indicator if asked.
QByteArray textFrame(const QByteArray& id, const QByteArray& text, bool compressed = false) {
    // The leading byte 3 marks the text as UTF-8 and counts as part of the data: "Ann" gives a
    // size of 4.
    QByteArray data = '\x03' + text;
    QByteArray flags(2, '\0');
    if (compressed) {
        // Taken before compression, since the indicator must state the inflated length, encoding
        // byte included.
        const qsizetype inflated = data.size();
        data = qCompress(data).mid(4); // Qt's own length first, then the zlib stream
        data.prepend(synchsafe(std::uint32_t(inflated)));
        // Compression is 0x08 and the data length indicator 0x01; the indicator's four bytes are
        // included in the frame size below.
        flags[1] = char(0x08 | 0x01);
    }
    return id + synchsafe(std::uint32_t(data.size())) + flags + data;
}

QByteArray id3v24(const QByteArray& frames) {
    // The length 6 is given because the header contains zero bytes, at which a plain C string
    // would end. The size counts the frames without this ten byte header.
    return QByteArray("ID3\x04\x00\x00", 6) + synchsafe(std::uint32_t(frames.size())) + frames;
}

QByteArray id3v24(const QList<std::pair<QByteArray, QByteArray>>& frames) {
    QByteArray body;
    for (const auto& [id, text] : frames)
        body += textFrame(id, text);
    return id3v24(body);
}

} // namespace

TEST_F(SongTagsTest, SeveralValuesAreJoinedAndLongTextsCut) {
    const QString flac = copied("tone.flac", "many.flac");
    ASSERT_TRUE(runProgram("metaflac", {"--remove-tag=ARTIST", "--set-tag=ARTIST=Ann",
                                        "--set-tag=ARTIST=Bob", "--remove-tag=TITLE",
                                        "--set-tag=TITLE=" + QString(3000, u'é'), flac}));
    const QString ogg = copied("tone.ogg", "many.ogg");
    ASSERT_TRUE(runProgram("vorbiscomment", {"-w", "-t", "ARTIST=Ann", "-t", "ARTIST=Bob", "-t",
                                             "TITLE=" + QString(3000, u'é'), ogg}));
    const QString mp3 = dir_.filePath("many.mp3");
    // ID3v2.4 separates values by a zero byte, hence the explicit 7 for "Ann", the zero and "Bob".
    // The new tag stands before the whole song, so it is met first.
    ASSERT_TRUE(testsupport::writeFileBytes(
        mp3, id3v24({{"TPE1", QByteArray("Ann\0Bob", 7)},
                     {"TIT2", QString(3000, u'é').toUtf8()}}) +
                 testsupport::fileBytes(song("tone.mp3"))));
    for (const QString& path : {flac, ogg, mp3}) {
        SCOPED_TRACE(path.toStdString());
        const SongTags tags = player::ReadSongTags(path);
        EXPECT_EQ(tags.artist, QStringLiteral("Ann / Bob"));
        // The limit counts characters, not bytes: é takes two bytes in UTF-8, so a cut at 1024
        // bytes would leave 512.
        EXPECT_EQ(tags.title, QString(1024, u'é'));
    }
}

TEST_F(SongTagsTest, AFifoOrADeviceIsNeverWaitedOn) {
    const QString fifo = dir_.filePath("fifo.mp3");
    ASSERT_TRUE(runProgram("mkfifo", {fifo}));
    for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        std::atomic<bool> done{false};
        // Opening a FIFO blocks until a writer comes, and /dev/zero never ends. Reading on a
        // second thread lets the test report a hang after ten seconds instead of hanging too.
        std::thread reader([&] {
            EXPECT_EQ(player::ReadSongTags(path), SongTags());
            EXPECT_TRUE(player::ReadCoverArt(path).isNull());
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(done.load());
        if (!done) {
            // Unblock the reader so that the test can end.
            QFile writer(fifo);
            writer.open(QIODevice::WriteOnly);
        }
        // The thread uses path and done by reference, so it must end before this round does.
        reader.join();
    }
}

TEST_F(SongTagsTest, CompressedFramesAndCommentsAreReadWithinBounds) {
    const QByteArray mp3 = testsupport::fileBytes(song("tone.mp3"));
    // A title that inflates to 20 MB is left unread (the song's ID3v1 title stands in); the
    // frames beside it are read.
    const QString bomb = dir_.filePath("bomb.mp3");
    ASSERT_TRUE(testsupport::writeFileBytes(
        bomb, id3v24(textFrame("TIT2", QByteArray(20 * 1024 * 1024, 'x'), true) +
                     textFrame("TPE1", "Ann")) +
                  mp3));
    const QString small = dir_.filePath("small.mp3");
    // The counterpart to the title above: a small compressed frame is read, so it is the size that
    // rules out the large one, not the compression.
    ASSERT_TRUE(testsupport::writeFileBytes(
        small, id3v24(textFrame("TIT2", "Packed", true) + textFrame("TPE1", "Ann")) + mp3));

    // At most a thousand comments: a title after them is not read.
    QFile many(dir_.filePath("many.txt"));
    ASSERT_TRUE(many.open(QIODevice::WriteOnly));
    // The title becomes comment 1501, well past the limit.
    for (int i = 0; i < 1500; ++i)
        many.write(QByteArrayLiteral("COMMENT=") + QByteArray::number(i) + '\n');
    many.write("TITLE=Late\n");
    // Closing flushes the list to disk before the tools read it.
    many.close();
    const QString flac = copied("tone.flac", "many.flac");
    // The old tags go first, so an empty title and artist below can't be hidden by the song's own.
    ASSERT_TRUE(runProgram("metaflac", {"--remove-all-tags", "--import-tags-from=" + many.fileName(),
                                        flac}));
    const QString ogg = copied("tone.ogg", "many.ogg");
    ASSERT_TRUE(runProgram("vorbiscomment", {"-w", "-c", many.fileName(), ogg}));

    const struct {
        QString path;
        QString title, artist;
    } cases[] = {
        {bomb, "MP3", "Ann"},
        {small, "Packed", "Ann"},
        {flac, "", ""},
        {ogg, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const SongTags tags = player::ReadSongTags(c.path);
        EXPECT_EQ(tags.title, c.title);
        EXPECT_EQ(tags.artist, c.artist);
    }
}
