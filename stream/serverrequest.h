#pragma once

#include "stream/listenaddress.h"

#include <QByteArray>

#include <optional>

namespace stream {

// A server's answer to an HTTP request: its status code and body.
struct ServerAnswer {
    int status = 0;
    QByteArray body;
};

// Reads a whole HTTP/1.x answer; nothing when `raw` is not one.
std::optional<ServerAnswer> readAnswer(const QByteArray& raw);

// The path and query that set the title of `mount` (as ListenAddress keeps it) through
// Icecast's admin interface, the title in UTF-8.
QByteArray titleRequest(const QString& mount, const QString& title);

// One HTTP/1.0 GET of `pathAndQuery` to the stream server, as the status page and the admin
// interface need it: over TLS when the address says so, the certificate checked as for the
// stream (the given SHA-256 fingerprint, else the system's store and the host's name); with
// the source login when `password` is not empty. Nothing when no answer comes within
// `waitMs` for each step. Blocks the calling thread for that long at most.
std::optional<ServerAnswer> askServer(const ListenAddress& address, const QByteArray& fingerprint,
                                      const QByteArray& pathAndQuery, const QByteArray& password,
                                      int waitMs);

} // namespace stream
