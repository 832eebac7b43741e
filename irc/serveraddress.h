#pragma once

#include <QString>

#include <optional>

namespace irc {

// Where to connect: irc://HOST[:PORT]/CHANNEL (plain, 6667) or ircs://… (TLS, 6697).
struct ServerAddress {
    QString host;
    quint16 port = 6667;
    bool tls = false;
    QString channel; // always with its leading "#"

    QString toUrl() const;
};

// Reads an address; "%23room", "#room" and "room" all name "#room". On a malformed
// text returns nothing and, when `error` is given, one line saying what is wrong.
std::optional<ServerAddress> parseServerAddress(const QString& url, QString* error = nullptr);

} // namespace irc
