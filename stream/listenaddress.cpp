/*
 * Turns the text of a stream address into a ListenAddress and back, and makes the title shown for
 * a song. parseListenAddress() checks the text step by step and stops at the first thing wrong,
 * with a message for the user. toUrl() writes the form it reads, while listenerUrl() gives the
 * http or https address without the user.
 */
#include "stream/listenaddress.h"

#include <QFileInfo>
#include <QUrl>

namespace stream {

namespace {

// HOST:PORT, an IPv6 host in brackets.
QString hostAndPort(const ListenAddress& a) {
    // Only an IPv6 host contains colons, and without brackets its last group would run into the
    // port: "::1" and 8000 give "[::1]:8000".
    const QString host =
        a.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + a.host + QLatin1Char(']') : a.host;
    return host + QLatin1Char(':') + QString::number(a.port);
}

} // namespace

QString ListenAddress::listenerUrl() const {
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + hostAndPort(*this) +
           mount;
}

QString ListenAddress::toUrl() const {
    // The name "source" is left out of the address. Another one is percent-encoded, so that a
    // character such as "@" cannot end it early: "a@b" becomes "a%40b@".
    const QString who = user == QLatin1String("source")
                            ? QString()
                            : QString::fromUtf8(QUrl::toPercentEncoding(user)) + QLatin1Char('@');
    return (tls ? QStringLiteral("icecast+tls://") : QStringLiteral("icecast://")) + who +
           hostAndPort(*this) + mount;
}

std::optional<ListenAddress> parseListenAddress(const QString& text, QString* error) {
    // Callers that do not want the message may pass a null error.
    const auto fail = [error](const QString& why) -> std::optional<ListenAddress> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString form =
        QStringLiteral("icecast://HOST[:PORT]/MOUNT or icecast+tls://HOST[:PORT]/MOUNT");
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("not a stream address (%1)").arg(form));
    ListenAddress address;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("icecast+tls")) {
        address.tls = true;
        // The port for TLS when the address names none; a port in the text replaces it below.
        address.port = 8443;
    } else if (scheme != QLatin1String("icecast")) {
        return fail(QStringLiteral("\"%1:\" is not a stream scheme (%2)").arg(url.scheme(), form));
    }
    // The message quotes nothing of the address, so the password is not repeated in it.
    if (!url.password().isEmpty())
        return fail(QStringLiteral("the stream address may not hold a password: give it in a "
                                   "password file, the credential listen-password or "
                                   "QUORVEL_LISTEN_PASSWORD"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("the stream address has a \"?\" or \"#\" part (%1)").arg(form));
    address.host = url.host();
    // QUrl gives -1 when no port is written, so 0 means it was really asked for. With -1 the port
    // set so far stays.
    if (url.port() == 0)
        return fail(QStringLiteral("port 0 cannot be a stream server's port"));
    if (url.port() > 0)
        address.port = quint16(url.port());
    if (!url.userName().isEmpty())
        address.user = url.userName();
    // The path stays percent-encoded, as it is put into addresses unchanged: "/a%20b" keeps its
    // "%20".
    address.mount = url.path(QUrl::FullyEncoded);
    // Refuses an empty path, a bare "/" and a path ending in a slash such as "/radio/"; "/a" is
    // the shortest that passes.
    if (address.mount.size() < 2 || address.mount.endsWith(QLatin1Char('/')))
        return fail(QStringLiteral("the stream address names no mount (%1)").arg(form));
    return address;
}

QString streamTitle(const QString& artist, const QString& title, const QString& path) {
    QString name = title.trimmed();
    if (name.isEmpty()) {
        // The name without its folder, whichever separator joined it, and its extension.
        const QString file = path.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        // The last dot counts, so "a.b.mp3" gives "a.b". A dot in first place starts no extension:
        // ".mp3" stays whole, as does a name without a dot.
        name = dot > 0 ? file.left(dot) : file;
    }
    const QString who = artist.trimmed();
    // Without an artist the name stands alone, with no dash before it.
    return who.isEmpty() ? name : who + QStringLiteral(" - ") + name;
}

} // namespace stream
