#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString& path);
// Writes the bytes as the whole file; false when that fails.
bool writeFileBytes(const QString& path, const QByteArray& bytes);

// One tagged song of each format, made once per run from the same three-second stereo tone
// (44.1 kHz; Opus decodes it at 48 kHz) by the formats' own encoders, and a small PNG for
// covers. Each song's title is its format's name, its artist "Ärtist", its album "Albüm" and
// its track number as listed below; the MP3, FLAC and Opus songs carry the PNG as their cover.
class FormatSongs {
  public:
    static const FormatSongs& get();
    bool ok() const { return ok_; }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // "tone.mp3" (track 3), "tone.flac" (4), "tone.ogg" (5), "tone.opus" (6), "tone.wav",
    // "cover.png"; untagged: "wide24.flac" and "wide.ogg" (48 kHz, six channels, the tone on
    // the front left only; the FLAC song of 24 bits), "mono.opus". Made by FFmpeg, titled by
    // their codec: "tone.m4a" (AAC at 256 kbit/s, track 7), "alac.m4a" (8), "tone.aiff" (9),
    // with the PNG as their cover; "tone.wma" (10, the PNG as a video stream beside the sound),
    // "tagged.wav" (11, RIFF INFO) and "tone.wv" (WavPack, 12, an APE tag), without.
    static constexpr double seconds = 3.0;

  private:
    FormatSongs();
    bool ffmpegSongs(const QString& wav, const QString& png) const;
    QTemporaryDir dir_;
    bool ok_ = false;
};

} // namespace testsupport
