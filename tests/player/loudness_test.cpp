// Loudness: the gain a song gets, the levels its tags give, the meter against ffmpeg's, and
// the player's gain stage (from the first sample, or one smooth ramp).

#include "player/loudness.h"
#include "player/nulloutput.h"
#include "player/songloudness.h"
#include "player/songplayer.h"
#include "player/wavfileoutput.h"

#include "formatsongs.h"
#include "support/childprocess.h"

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using player::GainStage;
using player::Level;
using player::LoudnessMode;
using player::LoudnessSettings;
using player::SongLoudness;

namespace {

// NaN stands for a loudness or peak that is not known. It equals nothing, itself included, so
// expected values that may be NaN are compared with near() and not with EXPECT_NEAR.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

Level level(double lufs, double peakDb = nan) {
    return Level{lufs, peakDb};
}

// Both unknown, or both known and close.
::testing::AssertionResult near(double got, double want, double within = 1e-6) {
    if (std::isnan(got) && std::isnan(want))
        return ::testing::AssertionSuccess();
    // When only one side is NaN, the difference is NaN and this comparison is false, so a known
    // value where none was wanted, or the reverse, ends in the failure below.
    if (std::abs(got - want) <= within)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " where " << want << " was wanted";
}

// --- the gain ---

TEST(LoudnessGain, ByModeLevelAndPeak) {
    // The gain wanted is the target less the loudness, held to what brings the peak to -1 dB. A
    // song at -30 LUFS with its peak at -4 dB asks for 12 dB against a target of -18, but its peak
    // leaves room for only -1 - (-4) = 3.
    const LoudnessSettings track{LoudnessMode::Track, -18};
    const LoudnessSettings album{LoudnessMode::Album, -18};
    const LoudnessSettings off{LoudnessMode::Off, -18};
    const LoudnessSettings quieter{LoudnessMode::Track, -23};
    const struct {
        const char* what;
        SongLoudness song;
        LoudnessSettings settings;
        // In dB. The peak can turn a raise into a cut: at -20 LUFS with a peak of 0.5 dB the
        // loudness asks for +2, yet the peak allows only -1 - 0.5 = -1.5. A song of unknown
        // loudness counts as -18 LUFS, which gives 0 for a target of -18 and -5 for one of -23.
        double gain;
    } cases[] = {
        {"a loud song is lowered", {level(-8, -0.5), {}}, track, -10},
        {"a quiet one raised", {level(-30, -20), {}}, track, 12},
        {"raised no further than its peak allows", {level(-30, -4), {}}, track, 3},
        {"a peak above full scale", {level(-20, 0.5), {}}, track, -1.5},
        {"no peak known: not raised, since nothing says how far it may go", {level(-30), {}}, track, 0},
        {"no peak known: lowered as far as it should be", {level(-8), {}}, track, -10},
        {"another target", {level(-8, -0.5), {}}, quieter, -15},
        {"album mode takes the album's", {level(-8, -0.5), level(-12, -0.2)}, album, -6},
        {"album's peak limits", {level(-30, -20), level(-25, -3)}, album, 2},
        {"album's peak unknown: the song's limits", {level(-30, -4), level(-30)}, album, 3},
        {"no peak at all in album mode: not raised", {level(-30), level(-30)}, album, 0},
        {"album mode without the album's: the song's", {level(-8, -0.5), {}}, album, -10},
        {"track mode passes the album's by", {level(-8, -0.5), level(-12, -0.2)}, track, -10},
        {"unknown: the reference gain", {}, track, 0},
        {"unknown, another target", {}, quieter, -5},
        {"off leaves every song as it is", {level(-8, -0.5), level(-12)}, off, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(player::loudnessGainDb(c.song, c.settings), c.gain, 1e-9);
    }
}

TEST(LoudnessGain, ModeWords) {
    // Each accepted word below names another mode than the one before it, so a call that returned
    // true without writing the mode would show as a stale value.
    LoudnessMode mode = LoudnessMode::Off;
    EXPECT_TRUE(player::readLoudnessMode(" Album ", &mode));
    EXPECT_EQ(mode, LoudnessMode::Album);
    EXPECT_TRUE(player::readLoudnessMode("track", &mode));
    EXPECT_EQ(mode, LoudnessMode::Track);
    EXPECT_TRUE(player::readLoudnessMode("OFF", &mode));
    EXPECT_EQ(mode, LoudnessMode::Off);
    // Only the whole word counts: "tracks" is refused although it begins with a mode's name, and
    // so is an empty text.
    for (const char* other : {"", "on", "tracks", "1"})
        EXPECT_FALSE(player::readLoudnessMode(QString::fromLatin1(other), &mode)) << other;
}

// --- the tags' texts ---

TEST(LoudnessTags, TextsGiveTheLevel) {
    using Tags = std::vector<std::pair<QString, QString>>;
    // A ReplayGain text gives the loudness as -18 less the gain, so -6.20 dB means -11.8 LUFS, and
    // its peak is a linear factor, so 1.0 means 0 dB. An R128 text is a whole number of 1/256 dB
    // against -23: -1280 is -5 dB and means -18 LUFS.
    const struct {
        const char* what;
        Tags tags;
        // An empty Level is unknown in both parts. A gain without a peak still gives a loudness,
        // but a peak without a gain is dropped altogether. The R128 value 40000 lies above 32767,
        // the highest of a signed 16-bit number, and must be dropped, not wrapped to a negative
        // gain.
        SongLoudness expected;
    } cases[] = {
        {"ReplayGain track and album",
         {{"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"},
          {"REPLAYGAIN_TRACK_PEAK", "0.988553"},
          {"REPLAYGAIN_ALBUM_GAIN", "+1.5 dB"},
          {"REPLAYGAIN_ALBUM_PEAK", "1.0"}},
         {level(-11.8, 20 * std::log10(0.988553)), level(-19.5, 0)}},
        {"any letter case, no unit, a decimal comma",
         {{"replaygain_track_gain", "-3,5"}, {"Replaygain_Track_Peak", "0,5"}},
         {level(-14.5, 20 * std::log10(0.5)), {}}},
        {"a gain without a peak", {{"REPLAYGAIN_TRACK_GAIN", "2 dB"}}, {level(-20), {}}},
        {"a peak without a gain says nothing", {{"REPLAYGAIN_TRACK_PEAK", "0.9"}}, {}},
        {"texts that are no numbers",
         {{"REPLAYGAIN_TRACK_GAIN", "loud"},
          {"REPLAYGAIN_ALBUM_GAIN", "-6 dB extra"},
          {"R128_TRACK_GAIN", "1.5"}},
         {}},
        {"a peak that is no peak is not known",
         {{"REPLAYGAIN_TRACK_GAIN", "-1 dB"}, {"REPLAYGAIN_TRACK_PEAK", "-0.5"}},
         {level(-17), {}}},
        {"Opus R128 in 1/256 dB against -23 LUFS",
         {{"R128_TRACK_GAIN", "-1280"}, {"R128_ALBUM_GAIN", "256"}},
         {level(-18), level(-24)}},
        {"R128 wins over ReplayGain",
         {{"REPLAYGAIN_TRACK_GAIN", "-6 dB"}, {"R128_TRACK_GAIN", "0"}},
         {level(-23), {}}},
        {"R128 beyond 16 bits", {{"R128_TRACK_GAIN", "40000"}}, {}},
        {"none", {{"TITLE", "-6 dB"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SongLoudness got = player::loudnessFromTags(c.tags);
        EXPECT_TRUE(near(got.track.lufs, c.expected.track.lufs));
        EXPECT_TRUE(near(got.track.peakDb, c.expected.track.peakDb));
        EXPECT_TRUE(near(got.album.lufs, c.expected.album.lufs));
        EXPECT_TRUE(near(got.album.peakDb, c.expected.album.peakDb));
    }
}

// --- the gain stage ---

double dbOf(double gain) {
    // Turns a linear factor into decibels: 0.5 gives about -6.02. The factor must be above zero
    // for a finite result.
    return 20 * std::log10(gain);
}

TEST(GainStage, SetActsFromTheFirstSampleAndClips) {
    GainStage stage;
    // -6.0206 dB is a factor of one half. 32767 then becomes about 16383.5, and the 16384 expected
    // below shows that samples are rounded, not cut off.
    stage.set(-6.0206);
    std::vector<std::int16_t> samples{1000, -1000, 32767, -32768};
    stage.apply(samples.data(), 2, 2);
    EXPECT_EQ(samples, (std::vector<std::int16_t>{500, -500, 16384, -16384}));
    // 12 dB is a factor of about 3.98. 10000 would become some 39800, which 16 bits cannot hold,
    // so it must stop at 32767; wrapping round would turn it negative. The small samples show that
    // the gain itself is right.
    stage.set(12);
    samples = {10000, -10000, 100, -100};
    stage.apply(samples.data(), 2, 2);
    EXPECT_EQ(samples, (std::vector<std::int16_t>{32767, -32768, 398, -398}));
}

TEST(GainStage, RampsSmoothlyOnceAndStays) {
    GainStage stage;
    stage.set(0);
    // In frames. It is no multiple of the 1000 frames fed at a time below, so the ramp ends inside
    // the fifth piece, and apply() has to pass from the moving gain to the steady one in the
    // middle of a call.
    const std::size_t ramp = 4410;
    stage.rampTo(-20, ramp);
    EXPECT_TRUE(stage.ramping());
    // A constant signal shows the gain sample by sample.
    std::vector<std::int16_t> samples(ramp * 3, 20000);
    // In uneven pieces, as the player's chunks come.
    for (std::size_t at = 0; at < samples.size(); at += 1000)
        stage.apply(samples.data() + at, std::min<std::size_t>(1000, samples.size() - at), 1);
    EXPECT_FALSE(stage.ramping());
    EXPECT_NEAR(stage.db(), -20, 1e-9);
    // The largest fall between neighbouring samples. -20 dB is a factor of 0.1, so the signal
    // falls from 20000 to 2000. A raised cosine over 4410 frames falls by at most about 6.4 a
    // sample, and the limit below comes to about 7.9, which leaves room for rounding to whole
    // numbers.
    double widest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_LE(samples[i], samples[i - 1]) << i;
        widest = std::max(widest, double(samples[i - 1] - samples[i]));
    }
    // No step: the steepest change is what a raised cosine over the ramp gives (pi/2 x the
    // mean slope), and its ends are flat.
    EXPECT_LE(widest, 1.7 * (20000 - 2000) / double(ramp) + 1);
    EXPECT_LE(samples[0] - samples[1], 1);
    EXPECT_NEAR(samples[ramp - 1], 2000, 2);
    EXPECT_EQ(samples.back(), 2000);
    // A new ramp starts where the gain stands, half way along.
    stage.set(0);
    stage.rampTo(-20, 100);
    std::vector<std::int16_t> half(50, 10000);
    stage.apply(half.data(), half.size(), 1);
    // The ramp runs along the linear factor, not along the decibels: half way from 1 to 0.1 is
    // 0.55, or about -5.2 dB, where an even ramp in decibels would stand at -10.
    const double middle = stage.db();
    EXPECT_NEAR(middle, dbOf((1 + 0.1) / 2), 0.2);
    stage.rampTo(0, 100);
    EXPECT_NEAR(stage.db(), middle, 1e-9);
}

// --- reading and measuring real songs ---

bool haveTools(std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return false;
    return true;
}

QString capture(const QString& program, const QStringList& args) {
    // The run's result is not looked at here. A failed run shows itself in ffmpegLevel(), which
    // finds no figures in the text and gives NaN.
    QByteArray out;
    testsupport::runProgram(program, args, &out);
    return QString::fromUtf8(out);
}

// ffmpeg's integrated loudness and true peak of the file.
Level ffmpegLevel(const QString& path) {
    const QString out = capture("ffmpeg", {"-hide_banner", "-nostats", "-i", path, "-af",
                                           "ebur128=peak=true", "-f", "null", "-"});
    const auto number = [&](const char* label) {
        const QRegularExpression line(QStringLiteral("\\n\\s*%1:\\s*(-?[\\d.]+|-inf)")
                                          .arg(QLatin1String(label)));
        QRegularExpressionMatchIterator all = line.globalMatch(out);
        QString last;
        while (all.hasNext())
            last = all.next().captured(1);
        bool ok = false;
        const double value = last.toDouble(&ok);
        return ok ? value : nan;
    };
    return Level{number("I"), number("Peak")};
}

class LoudnessSongs : public ::testing::Test {
  protected:
    void SetUp() override {
        // haveTools() is asked first, so that no fixture is made when one of these tools is
        // missing. ok() then covers the tools that only the fixtures need.
        if (!haveTools({"sox", "ffmpeg", "flac", "lame"}) || !testsupport::FormatSongs::get().ok())
            GTEST_SKIP() << "sox, ffmpeg, flac, lame, oggenc or opusenc is missing";
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString copied(const char* fixture, const QString& as) {
        // Tests write tags into this copy, since the fixtures are shared by the whole process.
        // QFile::copy() never overwrites, hence the removal, and it carries the permissions over,
        // hence the owner's right to write is set afterwards.
        const QString to = path(as);
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(testsupport::FormatSongs::get().path(fixture), to));
        QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return to;
    }
    // A FLAC song made by sox: `synth` is what follows its "synth" word.
    QString soxSong(const QString& name, const QStringList& synth, int channels = 2) {
        // sox chooses the file's format by the ending of its name, which is how peaklessOpus()
        // gets a WAV file from this same function.
        const QString song = path(name);
        // -R makes sox's random numbers the same in each run, so the noise songs do not vary. The
        // first word of `synth` is the length in seconds. A failed run is recorded as a failure,
        // but the path is returned all the same.
        EXPECT_TRUE(testsupport::runProgram(
            "sox", QStringList{"-R", "-n", "-r", "44100", "-c", QString::number(channels), "-b", "16",
                               song, "synth"} +
                       synth));
        return song;
    }
    QTemporaryDir dir_;
};

TEST_F(LoudnessSongs, EachKindOfTagIsRead) {
    const auto rg = [](TagLib::PropertyMap& map) {
        map.replace("REPLAYGAIN_TRACK_GAIN", TagLib::String("-7.50 dB"));
        map.replace("REPLAYGAIN_TRACK_PEAK", TagLib::String("0.5"));
        map.replace("REPLAYGAIN_ALBUM_GAIN", TagLib::String("-5.00 dB"));
    };
    // Follows from the texts above: -18 + 7.5 = -10.5 LUFS for the track and -18 + 5 = -13 for the
    // album. No album peak is written, so that one stays unknown.
    const Level rgTrack = level(-10.5, dbOf(0.5));
    const Level rgAlbum = level(-13);
    const struct {
        const char* what;
        // Null when there is no fixture to copy; the loop then has ffmpeg make the song.
        const char* fixture;
        const char* as;
        std::function<void(const QString&)> tag;
        Level track;
        Level album;
    } cases[] = {
        {"ID3v2 TXXX", "tone.mp3", "id3.mp3",
         [&](const QString& p) {
             TagLib::MPEG::File f(QFile::encodeName(p).constData());
             for (const char* key : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                                     "REPLAYGAIN_ALBUM_GAIN"}) {
                 // addFrame() hands the frame over to the tag, which deletes it, so it must not be
                 // deleted here.
                 auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame();
                 frame->setDescription(key);
                 frame->setText(std::strcmp(key, "REPLAYGAIN_TRACK_GAIN") == 0 ? "-7.50 dB"
                                : std::strcmp(key, "REPLAYGAIN_TRACK_PEAK") == 0 ? "0.5"
                                                                                 : "-5.00 dB");
                 f.ID3v2Tag(true)->addFrame(frame);
             }
             f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
         },
         rgTrack, rgAlbum},
        {"APE beside the MP3's ID3v2", "tone.mp3", "ape.mp3",
         [&](const QString& p) {
             TagLib::MPEG::File f(QFile::encodeName(p).constData());
             TagLib::PropertyMap map;
             rg(map);
             f.APETag(true)->setProperties(map);
             // The APE tag gets the gains but no album. The album checked in the loop must
             // therefore come from the MP3's other tags, which StripNone leaves in place.
             f.save(TagLib::MPEG::File::APE, TagLib::File::StripNone);
         },
         rgTrack, rgAlbum},
        {"FLAC Vorbis comment", "tone.flac", "rg.flac",
         [&](const QString& p) {
             TagLib::FLAC::File f(QFile::encodeName(p).constData());
             // setProperties() replaces the whole set, so the gains are added to the properties
             // already there. Starting from an empty map would lose the album that the loop
             // checks.
             TagLib::PropertyMap map = f.xiphComment(true)->properties();
             rg(map);
             f.xiphComment(true)->setProperties(map);
             f.save();
         },
         rgTrack, rgAlbum},
        {"Ogg Vorbis comment", "tone.ogg", "rg.ogg",
         [&](const QString& p) {
             TagLib::Ogg::Vorbis::File f(QFile::encodeName(p).constData());
             TagLib::PropertyMap map = f.tag()->properties();
             rg(map);
             f.tag()->setProperties(map);
             f.save();
         },
         rgTrack, rgAlbum},
        {"Opus R128", "tone.opus", "r128.opus",
         [&](const QString& p) {
             TagLib::Ogg::Opus::File f(QFile::encodeName(p).constData());
             // -1792 / 256 is -7 dB, which against -23 means -16 LUFS; -512 / 256 is -2 dB and
             // means -21. No peak is written, so the expected peak is NaN.
             f.tag()->addField("R128_TRACK_GAIN", "-1792");
             f.tag()->addField("R128_ALBUM_GAIN", "-512");
             f.save();
         },
         level(-16), level(-21)},
        {"MP4 freeform atoms", nullptr, "rg.m4a",
         [&](const QString& p) {
             TagLib::MP4::File f(QFile::encodeName(p).constData());
             TagLib::MP4::Tag* tag = f.tag();
             tag->setItem("----:com.apple.iTunes:replaygain_track_gain",
                          TagLib::StringList("-7.50 dB"));
             tag->setItem("----:com.apple.iTunes:replaygain_track_peak", TagLib::StringList("0.5"));
             tag->setItem("----:com.apple.iTunes:replaygain_album_gain",
                          TagLib::StringList("-5.00 dB"));
             // This song comes from a bare tone and has no album yet, so it is set here for the
             // check that all cases share.
             tag->setAlbum(TagLib::String("Albüm", TagLib::String::UTF8));
             f.save();
         },
         rgTrack, rgAlbum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString song;
        if (c.fixture) {
            song = copied(c.fixture, c.as);
        } else {
            song = path(c.as);
            ASSERT_TRUE(testsupport::runProgram(
                "ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "sine=440:d=1", "-c:a", "aac",
                           song}));
        }
        // Untagged first: nothing known.
        EXPECT_FALSE(player::ReadLoudnessTags(song).loudness.known());
        c.tag(song);
        const player::LoudnessTags read = player::ReadLoudnessTags(song);
        EXPECT_TRUE(near(read.loudness.track.lufs, c.track.lufs));
        EXPECT_TRUE(near(read.loudness.track.peakDb, c.track.peakDb));
        EXPECT_TRUE(near(read.loudness.album.lufs, c.album.lufs));
        EXPECT_EQ(read.album, QStringLiteral("Albüm"));
    }
}

TEST_F(LoudnessSongs, MeasuredAsFfmpegMeasures) {
    const struct {
        const char* what;
        // Each song is made while the table is filled, before the first is measured. pink.flac is
        // used once more after the loop, as the source of the MP3.
        QString song;
    } cases[] = {
        {"sine at -20 dBFS", soxSong("sine.flac", {"20", "sine", "1000", "vol", "-20dB"})},
        {"loud low sine", soxSong("low.flac", {"20", "sine", "100", "vol", "-1dB"})},
        {"pink noise", soxSong("pink.flac", {"20", "pinknoise", "vol", "-12dB"})},
        {"quiet pink noise", soxSong("quiet.flac", {"20", "pinknoise", "vol", "-40dB"})},
        {"mono", soxSong("mono.flac", {"20", "sine", "440", "vol", "-10dB"}, 1)},
        {"sweep", soxSong("sweep.flac", {"20", "sine", "50-15000", "vol", "-6dB"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Level reference = ffmpegLevel(c.song);
        // Stops the test when no figures were found in ffmpeg's output, since there would be
        // nothing to compare with.
        ASSERT_TRUE(reference.known());
        const std::atomic<bool> never{false};
        const player::MeasuredLevel measured = player::MeasureSongLoudness(c.song, never);
        // ffmpeg prints its summary with one decimal, so up to 0.05 of the 0.1 allowed here is its
        // rounding.
        EXPECT_NEAR(measured.level.lufs, reference.lufs, 0.1);
        // Peaks between the samples: each meter's own oversampling filter sees a noise's
        // highest a little differently.
        EXPECT_NEAR(measured.level.peakDb, reference.peakDb, 0.5);
        EXPECT_NEAR(measured.seconds, 20, 0.01);
    }
    // An MP3, decoded by the program's own decoder.
    const QString mp3 = path("pink.mp3");
    ASSERT_TRUE(testsupport::runProgram("lame", {"--quiet", "-b", "192", path("pink.flac"), mp3}));
    const std::atomic<bool> never{false};
    EXPECT_NEAR(player::MeasureSongLoudness(mp3, never).level.lufs, ffmpegLevel(mp3).lufs, 0.1);
}

TEST_F(LoudnessSongs, SilenceAndWhatIsNoSongAreNotKnown) {
    const std::atomic<bool> never{false};
    const std::atomic<bool> cancelled{true};
    // A volume of 0 gives a file that decodes properly but holds only silence, which has no
    // loudness to tell. This differs from the text file and the missing file below, where there is
    // no sound to decode.
    const QString silent = soxSong("silent.flac", {"2", "sine", "440", "vol", "0"});
    const QString noise = soxSong("noise.flac", {"5", "pinknoise"});
    testsupport::writeFileBytes(path("text.mp3"), "no song at all");
    EXPECT_FALSE(player::MeasureSongLoudness(silent, never).level.known());
    EXPECT_FALSE(player::MeasureSongLoudness(path("text.mp3"), never).level.known());
    EXPECT_FALSE(player::MeasureSongLoudness(path("missing.flac"), never).level.known());
    // The flag is set before the call, so the measurement has to give up. The next line measures
    // the same noise without it, which shows that the unknown level here comes from the flag and
    // not from the song.
    EXPECT_FALSE(player::MeasureSongLoudness(noise, cancelled).level.known());
    EXPECT_TRUE(player::MeasureSongLoudness(noise, never).level.known());
}

// --- the player's gain ---

std::vector<std::int16_t> readWav(const QString& path) {
    // Skips the 44 bytes of a plain PCM WAV header and takes the rest as 16-bit samples in the
    // machine's byte order. A file that cannot be read gives an empty vector, which the callers'
    // checks on the number of windows catch.
    const QByteArray data = testsupport::fileBytes(path).mid(44);
    std::vector<std::int16_t> samples(std::size_t(data.size()) / 2);
    std::memcpy(samples.data(), data.constData(), samples.size() * 2);
    return samples;
}

// The RMS level in dBFS of each window of `frames` stereo frames.
std::vector<double> windowLevels(const std::vector<std::int16_t>& s, std::size_t frames) {
    std::vector<double> levels;
    // Counts in interleaved samples, two to a frame. An incomplete window at the end is left out.
    for (std::size_t at = 0; at + frames * 2 <= s.size(); at += frames * 2) {
        double sum = 0;
        for (std::size_t i = at; i < at + frames * 2; ++i)
            sum += double(s[i]) * s[i];
        // The mean square against full scale, so 10 x log10 gives the RMS level in dB; a
        // full-scale sine comes to -3.01. The tiny addend keeps the logarithm finite: pure silence
        // gives -200 dB and not minus infinity.
        levels.push_back(10 * std::log10(sum / double(frames * 2) / (32768.0 * 32768.0) + 1e-20));
    }
    return levels;
}

class PlayerLoudness : public LoudnessSongs {
  protected:
    void SetUp() override {
        LoudnessSongs::SetUp();
        // GTEST_SKIP in the base's SetUp() returns from that function only, so without this check
        // sox would be run here although it may be missing.
        if (IsSkipped())
            return;
        // A 1 kHz sine in both channels: its loudness is its peak level, its RMS level 3 dB
        // lower, so levels show in the RMS.
        loud_ = soxSong("loud.flac", {"3", "sine", "1000", "vol", "-3dB"});
        quiet_ = soxSong("quiet.flac", {"3", "sine", "1000", "vol", "-30dB"});
    }

    // Plays the song once into a WAV file and gives its samples; `paced` at the speed of
    // sound, so that a song measured as it plays is measured before it ends.
    std::vector<std::int16_t> played(const QString& song, LoudnessSettings settings,
                                     player::SongPlayer::LoudnessLookup lookup = {},
                                     const std::function<void(player::SongPlayer&)>& more = {},
                                     bool paced = false) {
        // The number goes up with each call, so a test that plays several songs in one directory
        // gets a new file for each.
        const QString wav = path(QStringLiteral("out%1.wav").arg(++outputs_));
        {
            // The enclosing block destroys the player and its output before readWav() opens the
            // file, so nothing writes to it any more.
            player::SongPlayer p(std::make_unique<player::WavFileOutput>(wav, paced));
            // The lookup, the settings and whatever `more` does all come before open(), since a
            // known song must have its gain from the first sample.
            p.setLoudnessSources(std::move(lookup), {});
            p.setLoudness(settings);
            if (more)
                more(p);
            EXPECT_TRUE(p.open(song));
            // The limit keeps a player that never stops from hanging the tests. The songs last
            // three seconds, so even a paced one ends long before it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (p.state() != player::PlayState::Stopped &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return readWav(wav);
    }

    // An Opus song whose R128 tag says it is `taggedLufs` loud, made from a 1 kHz sine at
    // `peakDb`: a loudness known, and no peak.
    QString peaklessOpus(const QString& name, double peakDb, double taggedLufs) {
        const QString wav = soxSong(name + ".wav", {"3", "sine", "1000", "vol",
                                                    QStringLiteral("%1dB").arg(peakDb)});
        const QString opus = path(name + ".opus");
        // The R128 text is in 1/256 dB and grows as the song gets quieter: for -30 LUFS against a
        // reference of -23 it is 7 x 256 = 1792. Rounding comes before the cast, which alone would
        // cut towards zero.
        const int gain = int(std::lround((player::kOpusReference - taggedLufs) * 256));
        EXPECT_TRUE(testsupport::runProgram(
            "opusenc", {"--quiet", "--comment", QStringLiteral("R128_TRACK_GAIN=%1").arg(gain),
                        wav, opus}));
        return opus;
    }

    QString loud_, quiet_;
    int outputs_ = 0;
};

const LoudnessSettings kTrack{LoudnessMode::Track, -18};
// The RMS level that a 1 kHz sine at -18 LUFS has.
constexpr double kSineAtTarget = -18 - 3.01;

TEST_F(PlayerLoudness, AKnownSongHasItsGainFromTheFirstSample) {
    // One song has to be lowered by 15 dB and the other raised by 12, and both must come out at
    // the same level.
    for (const QString& song : {loud_, quiet_}) {
        SCOPED_TRACE(song.toStdString());
        const std::atomic<bool> never{false};
        // Measured beforehand and handed over by the lookup, so the player knows both loudness and
        // peak when it opens the song.
        const Level measured = player::MeasureSongLoudness(song, never).level;
        int asked = 0;
        const auto out = played(song, kTrack, [&](const QString& path) {
            ++asked;
            EXPECT_EQ(path, song);
            return SongLoudness{measured, {}};
        });
        EXPECT_EQ(asked, 1);
        const std::vector<double> levels = windowLevels(out, 441);
        // Three seconds make about 300 windows of 441 frames, 10 ms each. The check keeps an empty
        // or cut-off output from passing, as the loop below would have little or nothing to look
        // at.
        ASSERT_GT(levels.size(), 250u);
        for (std::size_t i = 0; i < levels.size(); ++i)
            ASSERT_NEAR(levels[i], kSineAtTarget, 0.3) << "window " << i;
    }
}

TEST_F(PlayerLoudness, ATaggedSongPlaysAtItsTagsGain) {
    // The tag says the quiet song is 10 dB louder than it is: the tag is what counts.
    const QString tagged = path("tagged.flac");
    QFile::copy(quiet_, tagged);
    // A gain of +5 dB claims -23 LUFS where the song has -30, so it is raised by 5 dB to -25, and
    // its RMS level is about -28. Measuring would have raised it by 12. The peak of 0.0316, about
    // -30 dB, has to be there too, since a song with no known peak is not raised.
    ASSERT_TRUE(testsupport::runProgram(
        "metaflac", {"--set-tag=REPLAYGAIN_TRACK_GAIN=+5.00 dB",
                     "--set-tag=REPLAYGAIN_TRACK_PEAK=0.0316", tagged}));
    const auto out = played(tagged, kTrack);
    for (const double l : windowLevels(out, 441))
        ASSERT_NEAR(l, -30 - 3.01 + 5, 0.3);
}

TEST_F(PlayerLoudness, AnUnknownSongRampsOnceSmoothly) {
    // Nothing knows it: it starts at the reference gain, is measured, and ramps to its gain.
    const auto out = played(
        loud_, kTrack, {}, [](player::SongPlayer& p) { p.setLoudnessRamp(0.5); }, true);
    const std::vector<double> levels = windowLevels(out, 441);
    ASSERT_GT(levels.size(), 250u);
    // The reference gain is 0 dB for a target of -18, so the song starts at its own level.
    EXPECT_NEAR(levels.front(), -3 - 3.01, 0.3);
    EXPECT_NEAR(levels.back(), kSineAtTarget, 0.3);
    // Down only, and never by a step: 10 ms windows along half a second's raised cosine.
    for (std::size_t i = 1; i < levels.size(); ++i) {
        EXPECT_LE(levels[i], levels[i - 1] + 0.05) << "window " << i;
        // The whole fall is 15 dB over some 50 windows, 0.3 dB each on average. The limit leaves
        // room for the steep part of the curve, while a sudden change of gain would go far beyond
        // it.
        EXPECT_LT(levels[i - 1] - levels[i], 1.5) << "window " << i;
    }
    // Early: within the first second and a half.
    EXPECT_NEAR(levels[150], kSineAtTarget, 0.3);
}

TEST_F(PlayerLoudness, ATagWithoutAPeakIsNotRaisedUntilThePeakIsMeasured) {
    // A -10 dBFS sine whose tag says -30 LUFS: the tag's loudness asks 12 dB, its peak allows 9.
    const QString song = peaklessOpus("peakless", -10, -30);
    // Makes sure that the file gives a loudness without a peak; with both known, the player would
    // have no reason to start at one gain and move to another.
    ASSERT_FALSE(player::ReadLoudnessTags(song).loudness.track.complete());
    const auto out = played(
        song, kTrack, {}, [](player::SongPlayer& p) { p.setLoudnessRamp(0.3); }, true);
    // Opus decodes at 48 kHz, so 480 frames make the 10 ms that 441 make elsewhere.
    const std::vector<double> levels = windowLevels(out, 480);
    ASSERT_GT(levels.size(), 250u);
    // At first as it is, since nothing says how far it may be raised.
    EXPECT_NEAR(levels[1], -10 - 3.01, 0.3);
    // Then raised to the tag's level as far as the measured peak allows: up to -1 dBTP.
    EXPECT_NEAR(levels.back(), -1 - 3.01, 0.3);
    for (std::size_t i = 1; i < levels.size(); ++i)
        EXPECT_LT(levels[i] - levels[i - 1], 1.5) << "no step, window " << i;
}

TEST_F(PlayerLoudness, OffPlaysTheSongAsItIs) {
    // The lookup fails the test by being called at all. The level it returns does not matter.
    const auto asIs = played(quiet_, {LoudnessMode::Off, -18}, [](const QString&) {
        ADD_FAILURE() << "nothing is looked up while levelling is off";
        return SongLoudness{};
    });
    for (const double l : windowLevels(asIs, 441))
        ASSERT_NEAR(l, -30 - 3.01, 0.3);
}

TEST_F(PlayerLoudness, TurnedOnAsItPlaysTheSongIsMeasuredAndRamps) {
    const QString wav = path("turnedon.wav");
    {
        player::SongPlayer p(std::make_unique<player::WavFileOutput>(wav, true));
        p.setLoudnessRamp(0.2);
        // Opened before any setLoudness(), so the song starts with levelling off.
        ASSERT_TRUE(p.open(quiet_));
        // Gives the song about 30 windows at its own level before levelling starts. The output has
        // to be paced, or the song could be over before the settings change.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(p.loudness().song.known()) << "nothing is looked at while off";
        p.setLoudness(kTrack);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (p.state() != player::PlayState::Stopped && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<double> levels = windowLevels(readWav(wav), 441);
    ASSERT_GT(levels.size(), 250u);
    EXPECT_NEAR(levels.front(), -30 - 3.01, 0.3);
    // The gain is 12 dB. It brings the peak from -30 to -18 dB, far below the limit of -1, so the
    // song reaches the target in full.
    EXPECT_NEAR(levels.back(), kSineAtTarget, 0.3);
}

// What a listen-along sink receives.
class SinkLevels : public player::StreamSink {
  public:
    void songStarted(const player::SongTags&, const QString&) override {}
    void write(const std::int16_t* samples, std::size_t frames, long, int channels) override {
        // Guards `got`, as the player may write from a thread of its own while the test reads.
        std::lock_guard lock(mutex);
        // `frames` counts one sample of each channel together, so the buffer holds frames x
        // channels values.
        got.insert(got.end(), samples, samples + frames * std::size_t(channels));
    }
    std::mutex mutex;
    std::vector<std::int16_t> got;
};

TEST_F(PlayerLoudness, TheStreamHearsTheGainButNotTheVolume) {
    // The player gets a bare pointer to the sink, so the sink must outlive it. It does, because
    // played() destroys its player before it returns.
    SinkLevels sink;
    const std::atomic<bool> never{false};
    const Level measured = player::MeasureSongLoudness(loud_, never).level;
    const auto out = played(loud_, kTrack, [&](const QString&) { return SongLoudness{measured, {}}; },
                            [&](player::SongPlayer& p) {
                                p.setStreamSink(&sink);
                                // In hundredths of a decibel, so this is -20 dB. The file must
                                // come out at about -41 dB RMS, while the sink stays at about -21,
                                // with the levelling gain alone.
                                p.setVolume(-2000);
                            });
    for (const double l : windowLevels(out, 4410))
        EXPECT_NEAR(l, kSineAtTarget - 20, 0.3);
    std::lock_guard lock(sink.mutex);
    ASSERT_FALSE(sink.got.empty());
    for (const double l : windowLevels(sink.got, 4410))
        EXPECT_NEAR(l, kSineAtTarget, 0.3);
}

TEST_F(PlayerLoudness, TheStatusTellsTheSongsLevelAndGain) {
    player::SongPlayer p(std::make_unique<player::NullOutput>(false));
    p.setLoudness(kTrack);
    EXPECT_FALSE(p.loudness().song.known());
    // The lookup says -10 LUFS though the song really has -30, so the gain of -18 - (-10) = -8
    // below can only come from this answer. It holds both loudness and peak, so nothing is left to
    // measure.
    p.setLoudnessSources([](const QString&) { return SongLoudness{level(-10, -2), {}}; }, {});
    ASSERT_TRUE(p.open(quiet_));
    const player::LoudnessStatus status = p.loudness();
    EXPECT_EQ(status.settings, kTrack);
    EXPECT_EQ(status.song.track, level(-10, -2));
    EXPECT_DOUBLE_EQ(status.gainDb, -8);
    EXPECT_FALSE(status.measuring);
    // Turning levelling off with the song still open must show in the status at once, without
    // opening the song again.
    p.setLoudness({LoudnessMode::Off, -18});
    EXPECT_DOUBLE_EQ(p.loudness().gainDb, 0);
}

} // namespace
