#include "player/coverart.h"
#include "player/songformat.h"
#include "player/songtags.h"

#include "formatsongs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>
#include <vector>

using player::SongFormat;
using player::SongTags;
using testsupport::FormatSongs;

namespace {

class SongTagsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FormatSongs::get().ok())
            GTEST_SKIP() << "sox, lame, flac, oggenc, opusenc or ffmpeg is missing";
    }
    static QString song(const QString& name) { return FormatSongs::get().path(name); }

    // The song copied alone into a folder of its own, under another name.
    QString copied(const QString& name, const QString& as) {
        const QString to = dir_.filePath(as);
        QFile::copy(song(name), to);
        return to;
    }
    QTemporaryDir dir_;
};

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
    {"tone.m4a", SongFormat::Mp4, {"AAC", "Ärtist", "Albüm", 7}, true},
    {"alac.m4a", SongFormat::Mp4, {"ALAC", "Ärtist", "Albüm", 8}, true},
    {"tone.aiff", SongFormat::Aiff, {"AIFF", "Ärtist", "Albüm", 9}, true},
    {"tone.wma", SongFormat::Asf, {"WMA", "Ärtist", "Albüm", 10}, false},
    {"tagged.wav", SongFormat::Wav, {"WAV", "Ärtist", "Albüm", 11}, false},
    {"tone.wv", SongFormat::WavPack, {"WavPack", "Ärtist", "Albüm", 12}, false},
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
        EXPECT_EQ(player::songFormat(renamed), f.format);
        EXPECT_EQ(player::ReadSongTags(renamed), f.tags);
        QFile::remove(renamed);
    }
}

TEST_F(SongTagsTest, EmbeddedCoverElseTheFoldersPicture) {
    const QByteArray png = testsupport::fileBytes(song("cover.png"));
    ASSERT_FALSE(png.isEmpty());
    for (const auto& f : formats) {
        SCOPED_TRACE(f.file);
        // The fixture folder holds cover.png: the Ogg song, which has no picture, shows it.
        const player::CoverArt art = player::ReadCoverArt(song(f.file));
        EXPECT_EQ(art.data, png);
        EXPECT_EQ(art.mimeType, "image/png");
        // Alone in a folder without pictures, only an embedded cover is found.
        const QString alone = copied(f.file, QStringLiteral("alone.%1").arg(QFileInfo(f.file).suffix()));
        EXPECT_EQ(player::ReadCoverArt(alone).isNull(), !f.embeddedCover);
        QFile::remove(alone);
    }
}

TEST_F(SongTagsTest, FolderPicturesInTheirOrderAndAnyCase) {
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
            image.write(name.toUtf8());
        }
        const player::CoverArt art = player::ReadCoverArt(ogg);
        EXPECT_EQ(art.data, c.shown.toUtf8());
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(art.mimeType, c.shown.endsWith("PNG") ? "image/png" : "image/jpeg");
        }
        for (const QString& name : c.present)
            QFile::remove(dir_.filePath(name));
    }
}

TEST_F(SongTagsTest, WhatHoldsNoTagsGivesNone) {
    const QString empty = dir_.filePath("empty.flac");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString garbage = dir_.filePath("garbage.ogg");
    QFile g(garbage);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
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
            for (int round = 0; round < 5; ++round)
                for (const auto& f : formats)
                    if (player::ReadSongTags(song(f.file)) != f.tags ||
                        player::ReadCoverArt(song(f.file)).isNull())
                        ++wrong;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}
