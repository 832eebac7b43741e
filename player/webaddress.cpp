/*
 * Decides which text counts as a web address, gives the reason for turning down other address-like
 * text, and pulls web addresses out of playlist text. Both refusedAddress and playlistAddresses
 * rely on isWebAddress, so a change to the schemes it accepts changes what they let through as
 * well. Nothing is fetched here: the functions only examine the text they are given.
 */
#include "player/webaddress.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <map>

namespace player {

namespace {

// FFmpeg's protocols that reach files, programs or other streams, as they may be typed.
constexpr const char* kFfmpegProtocols[] = {
    "async", "bluray", "cache",  "concat", "concatf", "crypto", "data",   "fd",
    "file",  "ftp",    "gopher", "hls",    "ipfs",    "ipns",   "md5",    "mmsh",
    "mmst",  "pipe",   "rtmp",   "rtp",    "rtsp",    "sctp",   "srtp",   "subfile",
    "tcp",   "tee",    "tls",    "udp",    "unix",    "smb",    "sftp",   "srt",
};

} // namespace

bool isWebAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && text.trimmed().contains(QLatin1String("://"));
}

QString refusedAddress(const QString& text) {
    const QString t = text.trimmed();
    if (isWebAddress(t))
        return {};
    static const QRegularExpression schemeAt(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch m = schemeAt.match(t);
    if (!m.hasMatch())
        return {};
    const QString scheme = m.captured(1).toLower();
    const bool ffmpegs = std::any_of(std::begin(kFfmpegProtocols), std::end(kFfmpegProtocols),
                                     [&](const char* p) { return scheme == QLatin1String(p); });
    // A listed protocol is refused even without slashes, as "pipe:1" is; another scheme needs "//"
    // after its colon. So "Artist: Song" stays a search text, while "http:song" is refused, having
    // failed isWebAddress.
    if (!ffmpegs && !t.mid(m.capturedLength()).startsWith(QLatin1String("//")) &&
        scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return QStringLiteral("only http:// and https:// addresses are played");
}

QStringList playlistAddresses(const QByteArray& text, const QString& base) {
    const QUrl from(base);
    QStringList found;
    std::map<int, QString> numbered; // .pls: File1=, File2= … in their numbers' order
    bool pls = false;
    const auto take = [&](QString entry) -> QString {
        entry = entry.trimmed();
        // Markup is a page's, not a playlist's.
        static const QRegularExpression markup(QStringLiteral("[<>\"{}]"));
        if (entry.isEmpty() || entry.contains(markup))
            return {};
        const QString resolved = from.resolved(QUrl(entry)).toString();
        return isWebAddress(resolved) ? resolved : QString();
    };
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QString l = QString::fromUtf8(line);
        if (l.compare(QLatin1String("[playlist]"), Qt::CaseInsensitive) == 0) {
            pls = true;
            continue;
        }
        if (l.startsWith(QLatin1String("file"), Qt::CaseInsensitive) && l.contains('=')) {
            bool ok = false;
            const qsizetype eq = l.indexOf('=');
            // For "File12=x", eq is 6, so the two characters from 4 on give 12. Without a number,
            // as in "filename=x", the line falls through to the plain entries.
            const int number = l.mid(4, eq - 4).toInt(&ok);
            if (ok) {
                pls = true;
                const QString entry = take(l.mid(eq + 1));
                // emplace keeps the first entry when a number comes twice.
                if (!entry.isEmpty())
                    numbered.emplace(number, entry);
                continue;
            }
        }
        // Once the text is known as .pls, its other lines, such as Title1=, are no entries.
        if (pls || l.startsWith('#'))
            continue;
        const QString entry = take(l);
        if (!entry.isEmpty())
            found.append(entry);
    }
    if (pls) {
        // Drops plain lines taken before the first .pls line showed up.
        found.clear();
        for (const auto& [number, entry] : numbered)
            found.append(entry);
    }
    return found;
}

QString noSoundThere() {
    return QStringLiteral("no sound the player knows there");
}

bool isHlsPlaylist(const QByteArray& text) {
    // An ordinary .m3u may start with #EXTM3U too, so one of the streaming tags must also be
    // there.
    return text.trimmed().startsWith("#EXTM3U") &&
           (text.contains("#EXT-X-TARGETDURATION") || text.contains("#EXT-X-STREAM-INF") ||
            text.contains("#EXT-X-MEDIA-SEQUENCE"));
}

} // namespace player
