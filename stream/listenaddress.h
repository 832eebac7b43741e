#pragma once

#include <QString>

#include <optional>

namespace stream {

// Where the stream goes: icecast://HOST[:PORT]/MOUNT (plain, port 8000) or
// icecast+tls://HOST[:PORT]/MOUNT (TLS, port 8443). The source user may stand before the
// host (icecast://USER@HOST/MOUNT; "source" when not); a password may not.
struct ListenAddress {
    QString host;
    quint16 port = 8000;
    bool tls = false;
    QString mount; // with its leading "/"
    QString user = QStringLiteral("source");

    // The address listeners open: http(s)://HOST:PORT/MOUNT.
    QString listenerUrl() const;
    // The address as written back, without the user when it is "source".
    QString toUrl() const;
};

// Reads an address; on a malformed one returns nothing and, when `error` is given, one line
// saying what is wrong (never the text after a ":" before the host, which could be a password).
std::optional<ListenAddress> parseListenAddress(const QString& url, QString* error = nullptr);

// What the stream's title says of a song: "Artist - Title" from its tags, the title alone
// without an artist, and the file's name without its extension in place of a missing title.
QString streamTitle(const QString& artist, const QString& title, const QString& path);

} // namespace stream
