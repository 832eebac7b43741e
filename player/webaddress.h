#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace player {

// Whether the text is an address the player fetches: http:// or https:// (any letter case)
// and a host.
bool isWebAddress(const QString& text);

// For text that reads as an address of another kind (file:///…, ftp://…) or as one of FFmpeg's
// own protocols (concat:, pipe:, subfile: …): why the player does not play it. Empty for
// anything else, which is a search text.
QString refusedAddress(const QString& text);

// The addresses that a .pls or .m3u playlist's text names, in its order: http and https only,
// relative ones taken from `base`. Empty for text that is no such playlist.
QStringList playlistAddresses(const QByteArray& text, const QString& base);

// Why an address whose answer is no sound and no playlist (a web page) does not play.
QString noSoundThere();

// Whether the text is an HTTP Live Streaming playlist, which FFmpeg plays itself.
bool isHlsPlaylist(const QByteArray& text);

} // namespace player
