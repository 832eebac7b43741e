/*
 * Logs in to a stream server as the source of one mount and then feeds the encoded sound down the
 * same connection. open() goes through the host's addresses under one deadline; for each, openAt()
 * connects, sends the login and judges the answer, and just a successful login becomes socket_,
 * which send() fills and close() ends. Titles and listener counts travel on short connections of
 * their own and leave socket_ alone. Each connection is given cutter_, so abandon() reaches
 * whichever of them is held up.
 */
#include "stream/icecastuplink.h"

#include "stream/pcmconverter.h"
#include "stream/serversocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace stream {

namespace {

// An answer to the login takes no longer than this, all addresses together.
constexpr auto kOpenLimit = std::chrono::seconds(10);
// A TLS handshake not done by then may be talking to a server without TLS: it is asked in
// plain HTTP, since such a server waits for a request end that never comes.
constexpr auto kPlainLookAfter = std::chrono::seconds(2);
constexpr auto kPlainLookLimit = std::chrono::milliseconds(1000);
// Titles and counts: the whole exchange, and the largest answer read.
constexpr auto kAskLimit = std::chrono::milliseconds(2000);
constexpr qsizetype kTitleAnswerMost = 64 * 1024;
constexpr qsizetype kStatusAnswerMost = 1024 * 1024;
// What the system may hold of the stream unsent; kept small so that a server that takes
// nothing shows in our own backlog within seconds, not after megabytes.
constexpr int kSystemBuffer = 16 * 1024;
// Seconds of the stream waiting on a server that takes nothing, before it counts as gone.
constexpr int kBacklogSeconds = 4;

qint64 backlogLimit(int kbps) {
    // Kilobits become bytes: at 128 kbps this is 128 * 1000 / 8 * 4 = 64000 bytes. The cast comes
    // first so that the product is worked out in 64 bits.
    return qint64(kbps) * 1000 / 8 * kBacklogSeconds;
}

// The addresses of `host` as numbers, in the system resolver's order.
QStringList addressesOf(const QString& host) {
    addrinfo hints{};
    // Both IPv4 and IPv6 are asked for. Naming one socket type keeps the resolver from listing
    // each address once per type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // International names go to the resolver in their ASCII form. A failed lookup gives an empty
    // list, which hostsToTry() replaces with the name itself.
    if (getaddrinfo(QUrl::toAce(host).constData(), nullptr, &hints, &found) != 0)
        return {};
    QStringList numbers;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Stays null for any other address family, which is then skipped.
        const void* where = nullptr;
        if (a->ai_family == AF_INET)
            where = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6)
            where = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        char text[INET6_ADDRSTRLEN];
        if (where && inet_ntop(a->ai_family, where, text, sizeof text)) {
            const QString number = QString::fromLatin1(text);
            if (!numbers.contains(number))
                numbers << number;
        }
    }
    freeaddrinfo(found);
    return numbers;
}

// The server's own words after its status, as far as they are plain and short.
QString reasonText(const ServerAnswer& answer) {
    // These words end up in reports, so control characters and bytes outside ASCII become '?' and
    // at most 60 bytes are taken. Status 403 with "Forbidden" gives "403 Forbidden"; with no words
    // it gives "403".
    QString words;
    for (const char c : answer.reason.left(60))
        words += c >= ' ' && c <= '~' ? QChar::fromLatin1(c) : QChar(u'?');
    return words.isEmpty() ? QString::number(answer.status)
                           : QStringLiteral("%1 %2").arg(answer.status).arg(words);
}

} // namespace

IcecastUplink::IcecastUplink(ListenServer server) : server_(std::move(server)) {}

IcecastUplink::~IcecastUplink() {
    close();
}

// The header gives no body length: after its blank line, the bytes that send() writes follow as
// the body until the connection ends. The mount goes into the request line as it stands, so it
// must already be in its encoded form.
QByteArray sourceRequest(const ListenServer& server) {
    const ListenAddress& a = server.address;
    const QByteArray kbps = QByteArray::number(server.kbps);
    return "PUT " + a.mount.toUtf8() + " HTTP/1.1\r\n" +
           "Host: " + a.host.toUtf8() + ':' + QByteArray::number(a.port) + "\r\n" +
           "User-Agent: Quorvel Player\r\n" +
           "Authorization: Basic " + (a.user.toUtf8() + ':' + server.password).toBase64() +
           "\r\n" + "Content-Type: audio/mpeg\r\n" + "Ice-Name: Quorvel Player\r\n" +
           "Ice-Public: 0\r\n" + "Ice-Bitrate: " + kbps + "\r\n" +
           "Ice-Audio-Info: bitrate=" + kbps +
           ";samplerate=" + QByteArray::number(qlonglong(PcmConverter::kRate)) +
           ";channels=" + QByteArray::number(PcmConverter::kChannels) + "\r\n\r\n";
}

// Sorts the answer by whether another try makes sense: Refused stops the trying until the next
// start(), Lost is tried again. *why is left untouched on Ok.
Uplink::Opened loginVerdict(const ServerAnswer& answer, const QString& mount, QString* why) {
    const QString said = reasonText(answer);
    const int s = answer.status;
    if (s >= 200 && s < 300)
        return Uplink::Opened::Ok;
    // Both texts go in through one arg() call, so a "%2" among the server's own words is not taken
    // for a place to fill.
    if (s == 401 || s == 403) {
        *why = QStringLiteral("the server refused the source login (%1): a wrong password, or "
                              "the mount %2 is in use")
                   .arg(said, mount);
        return Uplink::Opened::Refused;
    }
    if (s == 404 || s == 409) {
        *why = QStringLiteral("the server does not take a source at the mount %1 (%2)")
                   .arg(mount, said);
        return Uplink::Opened::Refused;
    }
    // Trouble inside the server, such as a 503, may pass, so this is the one bad status range that
    // is tried again.
    if (s >= 500) {
        *why = QStringLiteral("the server is in trouble (%1)").arg(said);
        return Uplink::Opened::Lost;
    }
    *why = QStringLiteral("the server does not take the stream (%1)").arg(said);
    // Whatever is left, such as a 302 or a 400, ends the trying too; a redirect is not followed.
    return Uplink::Opened::Refused;
}

QStringList IcecastUplink::hostsToTry() const {
    // Each address is tried in the system's order: a name whose IPv6 address the server
    // does not listen on still reaches its IPv4 one.
    const ListenAddress& a = server_.address;
    QStringList hosts;
    // With TLS and no fingerprint the name is handed on unresolved, as the single entry.
    if (!a.tls || !server_.fingerprint.isEmpty()) {
        hosts = addressesOf(a.host);
    }
    // The list is never empty, so open() makes at least one attempt and a failed lookup is
    // reported by that attempt.
    if (hosts.isEmpty())
        hosts << a.host;
    return hosts;
}

Uplink::Opened IcecastUplink::open(QString* why, const std::atomic<bool>& cancel) {
    close();
    // One deadline covers the whole list: if the first address fails after 3 s, the second has 7 s
    // left.
    const Deadline until = std::chrono::steady_clock::now() + kOpenLimit;
    Opened result = Opened::Lost;
    for (const QString& host : hostsToTry()) {
        result = openAt(host, until, why, cancel);
        // Ok and Refused both end the search; a refusal at one address is not tried at the next.
        // After several losses, *why tells of the last one.
        if (result != Opened::Lost || cancel.load() || std::chrono::steady_clock::now() > until)
            break;
    }
    // A cancelled attempt can fail in many ways, so its reason is replaced by a plain one. A login
    // that succeeded just before the cancel stays Ok, and its socket is then ended by close().
    if (cancel.load() && result != Opened::Ok)
        *why = QStringLiteral("stopped");
    return result;
}

Uplink::Opened IcecastUplink::openAt(const QString& host, Deadline until, QString* why,
                                     const std::atomic<bool>& cancel) {
    // Held locally until the login succeeds, so each early return drops the connection and socket_
    // stays null.
    auto socket = std::make_unique<ServerSocket>(&cancel, &cutter_);
    if (const Opened reached = reach(*socket, host, until, why, cancel); reached != Opened::Ok)
        return reached;
    const std::optional<ServerAnswer> answer = logIn(*socket, until, why);
    if (!answer)
        return Opened::Lost;
    const Opened verdict = loginVerdict(*answer, server_.address.mount, why);
    if (verdict == Opened::Ok) {
        socket->limitSystemBuffer(kSystemBuffer);
        socket_ = std::move(socket);
    }
    return verdict;
}

Uplink::Opened IcecastUplink::reach(ServerSocket& socket, const QString& host, Deadline until,
                                    QString* why, const std::atomic<bool>& cancel) {
    using Reach = ServerSocket::Reach;
    const ListenAddress& a = server_.address;
    const ServerSocket::Target target{host, a.port, a.tls, a.host, server_.fingerprint};
    const QString where = QStringLiteral("%1:%2").arg(a.host).arg(a.port);
    QString detail;
    Reach reached = socket.connectPlain(target, until, &detail);
    if (reached == Reach::Ok && a.tls) {
        // The handshake is given in two parts. Begun 1 s into the 10 s, it first runs until 3 s;
        // if it is still unfinished, the plain HTTP look follows on a connection of its own, and
        // then this same handshake goes on until 10 s.
        reached = socket.shakeHands(
            std::min(until, std::chrono::steady_clock::now() + kPlainLookAfter), &detail);
        // A server that answers plain HTTP where TLS was asked for cannot be reached by
        // trying again.
        if ((reached == Reach::HandshakeLate || reached == Reach::Unreached) &&
            answersWithoutTls(cancel)) {
            *why = QStringLiteral("%1 does not speak TLS (icecast:// is its address, or the "
                                  "server's TLS port is another)")
                       .arg(where);
            return Opened::Refused;
        }
        if (reached == Reach::HandshakeLate)
            reached = socket.shakeHands(until, &detail);
    }
    switch (reached) {
    case Reach::Ok:
        return Opened::Ok;
    case Reach::Stopped:
        *why = QStringLiteral("stopped");
        // A stop counts as Lost here; open() recognises it by the cancel flag and leaves its loop.
        return Opened::Lost;
    case Reach::Untrusted:
        *why = QStringLiteral("the server's certificate is not trusted for %1 (%2; a "
                              "certificate of its own is trusted by its SHA-256 "
                              "fingerprint: [listen] fingerprint=)")
                   .arg(a.host, detail);
        return Opened::Refused;
    case Reach::NotPinned:
        *why = QStringLiteral("the server's certificate is not the one with the given "
                              "fingerprint");
        return Opened::Refused;
    case Reach::HandshakeLate:
        *why = QStringLiteral("no answer from %1").arg(where);
        return Opened::Lost;
    case Reach::Unreached:
        break;
    }
    *why = QStringLiteral("cannot reach %1: %2").arg(where, detail);
    return Opened::Lost;
}

bool IcecastUplink::answersWithoutTls(const std::atomic<bool>& cancel) {
    ListenAddress plain = server_.address;
    plain.tls = false;
    // Any complete answer proves plain HTTP, whatever its status. The password field is left
    // empty, so this unencrypted request does not carry it.
    return askServer(plain, {}, {"/", {}, kPlainLookLimit, 16 * 1024, &cancel, &cutter_})
        .has_value();
}

std::optional<ServerAnswer> IcecastUplink::logIn(ServerSocket& socket, Deadline until,
                                                 QString* why) {
    const QString where = QStringLiteral("%1:%2").arg(server_.address.host).arg(server_.address.port);
    socket.write(sourceRequest(server_));
    AnswerReader reader;
    while (!reader.headerDone() && reader.state() == AnswerReader::State::More) {
        // A failed flush alone does not end the wait: while the link is up, an answer may still be
        // read. Once it is down, the reader is told, so that it can judge what it has.
        if (!socket.flush() && !socket.connected()) {
            reader.closed();
            break;
        }
        bool closed = false;
        // The 20 ms step brings the loop round often enough to send the rest of the request and to
        // notice a cancel.
        reader.feed(socket.read(until, std::chrono::milliseconds(20), &closed));
        if (closed)
            reader.closed();
        if (socket.cancelled()) {
            *why = QStringLiteral("stopped");
            return std::nullopt;
        }
        // Looked at after the read, so an answer completed by the last read still counts.
        if (!reader.headerDone() && reader.state() == AnswerReader::State::More &&
            std::chrono::steady_clock::now() >= until) {
            *why = QStringLiteral("no answer from %1 to the source login").arg(where);
            return std::nullopt;
        }
    }
    // Reached when the connection ended early or the reader could not make sense of the answer.
    if (!reader.headerDone()) {
        *why = QStringLiteral("%1 answers the source login with %2").arg(where, reader.why());
        return std::nullopt;
    }
    return reader.answer();
}

// After false the link is finished, but socket_ stays until close() or the next open().
bool IcecastUplink::send(const unsigned char* data, std::size_t bytes, QString* why) {
    if (!socket_) {
        *why = QStringLiteral("not connected");
        return false;
    }
    if (!socket_->write(QByteArrayView(data, qsizetype(bytes))) || !socket_->flush()) {
        *why = QStringLiteral("the server went away: %1").arg(socket_->error());
        return false;
    }
    // Measured after the flush, so it counts what the system would not take. At 128 kbps, 64000
    // bytes still pass and one more fails.
    if (socket_->unsent() > backlogLimit(server_.kbps)) {
        *why = QStringLiteral("the server takes no data (%1 s of the stream unsent)")
                   .arg(kBacklogSeconds);
        return false;
    }
    return true;
}

void IcecastUplink::close() {
    // Makes a second call harmless, which open() and the destructor rely on.
    if (!socket_)
        return;
    socket_->flush();
    // What the system holds still goes out before the end.
    socket_->close();
    socket_.reset();
}

bool IcecastUplink::setTitle(const QString& title, const std::atomic<bool>& cancel) {
    const std::optional<ServerAnswer> answer =
        askServer(server_.address, server_.fingerprint,
                  {titleRequest(server_.address.mount, title), server_.password, kAskLimit,
                   kTitleAnswerMost, &cancel, &cutter_});
    return answer && answer->status == 200;
}

int IcecastUplink::listeners(const std::atomic<bool>& cancel) {
    const std::optional<ServerAnswer> answer =
        askServer(server_.address, server_.fingerprint,
                  {"/status-json.xsl", {}, kAskLimit, kStatusAnswerMost, &cancel, &cutter_});
    // -1 stands for no answer, another status or a mount not listed; 0 is a real count of no
    // listeners.
    return answer && answer->status == 200 ? listenersInStatus(answer->body, server_.address.mount)
                                           : -1;
}

void IcecastUplink::abandon() {
    // socket_ is left in place; the thread that uses it sees its calls fail and closes it itself.
    cutter_.cutAll();
}

int listenersInStatus(const QByteArray& json, const QString& mount) {
    // Broken JSON or a missing key yields empty values instead of an error, so such input runs
    // through to the -1 at the end.
    const QJsonValue sources = QJsonDocument::fromJson(json)
                                   .object()
                                   .value(QStringLiteral("icestats"))
                                   .toObject()
                                   .value(QStringLiteral("source"));
    // One source is an object, several an array.
    const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    for (const QJsonValue& source : list) {
        const QJsonObject o = source.toObject();
        const QUrl url(o.value(QStringLiteral("listenurl")).toString());
        if (url.isValid() && url.path(QUrl::FullyEncoded) == mount &&
            o.value(QStringLiteral("listeners")).isDouble())
            return o.value(QStringLiteral("listeners")).toInt();
    }
    return -1;
}

} // namespace stream
