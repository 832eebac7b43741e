/*
 * Builds a directory of short test songs by running command-line encoders, and offers two helpers
 * that read and write whole files. The first get() constructs the one shared object: its
 * constructor makes the tone and the cover picture, feeds them to the encoders and ends with
 * ffmpegSongs(), which works through a table of FFmpeg's formats. ok_ becomes true only when every
 * run succeeded, so callers ask ok() before they use path(), which joins names without looking for
 * the file. The songs are shared by the whole process, so a test that changes one needs its own
 * copy.
 */
#include "formatsongs.h"

#include "support/childprocess.h"

#include <QFile>
#include <QStandardPaths>

namespace testsupport {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const FormatSongs& FormatSongs::get() {
    // Built on the first call and destroyed at exit, when the QTemporaryDir member deletes the
    // directory with the songs.
    static const FormatSongs songs;
    return songs;
}

FormatSongs::FormatSongs() {
    // A missing tool ends the constructor before anything is run, with ok_ still false.
    for (const char* tool : {"sox", "lame", "flac", "oggenc", "opusenc", "ffmpeg"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return;
    const QString wav = path("tone.wav");
    const QString png = path("cover.png");
    // The chain stops at the first run that fails, which leaves ok_ false. Its order matters: the
    // encoders below read tone.wav and cover.png, so these two come first.
    ok_ = runProgram("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440",
                             "vol", "0.5"}) &&
          runProgram("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "color=red:s=8x8",
                                "-frames:v", "1", png}) &&
          runProgram("lame", {"--quiet", "--cbr", "-b", "128", "--tt", "MP3", "--ta", "Ärtist",
                              "--tl", "Albüm", "--tn", "3/9", "--ti", png, wav,
                              path("tone.mp3")}) &&
          runProgram("flac", {"--silent", "-T", "TITLE=FLAC", "-T", "ARTIST=Ärtist", "-T",
                              "ALBUM=Albüm", "-T", "TRACKNUMBER=4", "--picture=" + png, "-o",
                              path("tone.flac"), wav}) &&
          runProgram("oggenc", {"-Q", "-t", "Vorbis", "-a", "Ärtist", "-l", "Albüm", "-N", "5",
                                "-o", path("tone.ogg"), wav}) &&
          runProgram("opusenc", {"--quiet", "--title", "Opus", "--artist", "Ärtist", "--album",
                                 "Albüm", "--tracknumber", "6", "--picture", png, wav,
                                 path("tone.opus")}) &&
          // Wider than the outputs take: 24 bits, six channels, the tone on the front left only.
          runProgram("sox", {"-n", "-r", "48000", "-c", "6", "-b", "24", path("wide.wav"), "synth",
                             "3", "sine", "440", "vol", "0.5", "remix", "1", "0", "0", "0", "0",
                             "0"}) &&
          runProgram("flac", {"--silent", "-o", path("wide24.flac"), path("wide.wav")}) &&
          runProgram("oggenc", {"-Q", "-o", path("wide.ogg"), path("wide.wav")}) &&
          runProgram("sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", path("mono.wav"), "synth",
                             "3", "sine", "440", "vol", "0.5"}) &&
          runProgram("opusenc", {"--quiet", path("mono.wav"), path("mono.opus")}) &&
          ffmpegSongs(wav, png);
}

bool FormatSongs::ffmpegSongs(const QString& wav, const QString& png) const {
    // Those that FFmpeg reads, made by FFmpeg's own encoders and muxers.
    const struct {
        const char* file;
        const char* title;
        const char* track;
        // AIFF needs -write_id3v2 besides its codec, since FFmpeg's muxer writes no ID3v2 tag, and
        // so no cover, unless asked.
        QStringList codec;
        bool cover; // the picture goes in too (ASF's muxer keeps it as a stream of video)
    } songs[] = {
        {"tone.m4a", "AAC", "7", {"-c:a", "aac", "-b:a", "256k"}, true},
        {"alac.m4a", "ALAC", "8", {"-c:a", "alac"}, true},
        {"tone.aiff", "AIFF", "9", {"-c:a", "pcm_s16be", "-write_id3v2", "1"}, true},
        {"tone.wma", "WMA", "10", {"-c:a", "wmav2", "-b:a", "128k"}, true},
        {"tagged.wav", "WAV", "11", {"-c:a", "pcm_s16le"}, false},
        {"tone.wv", "WavPack", "12", {"-c:a", "wavpack"}, false},
    };
    for (const auto& song : songs) {
        QStringList args{"-loglevel", "error", "-i", wav};
        // The picture is a second input, so both inputs are mapped by hand. Copying keeps it a
        // PNG, and attached_pic marks it as a cover.
        if (song.cover)
            args << "-i" << png << "-map" << "0" << "-map" << "1" << "-c:v" << "copy"
                 << "-disposition:v" << "attached_pic";
        args << song.codec << "-metadata" << QStringLiteral("title=%1").arg(song.title)
             << "-metadata" << QStringLiteral("artist=Ärtist") << "-metadata"
             << QStringLiteral("album=Albüm") << "-metadata"
             << QStringLiteral("track=%1").arg(song.track) << path(song.file);
        if (!runProgram("ffmpeg", args))
            return false;
    }
    return true;
}

} // namespace testsupport
