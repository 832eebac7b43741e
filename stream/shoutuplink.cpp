#include "stream/shoutuplink.h"

#include "stream/mp3encoder.h"
#include "stream/pcmconverter.h"
#include "stream/serverrequest.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <shout/shout.h>

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <thread>

namespace stream {

namespace {

// An answer to the connection takes no longer than this.
constexpr auto kOpenLimit = std::chrono::seconds(10);
constexpr auto kOpenLook = std::chrono::milliseconds(10);
// Bytes queued on a server that takes nothing: 10 s of the stream at its rate mean it is gone.
std::size_t queueLimit(int kbps) {
    return std::size_t(kbps) * 1000 / 8 * 10;
}
constexpr int kStatusWaitMs = 500;
constexpr int kTitleWaitMs = 1000;
// A TLS handshake not done by then may be talking to a server without TLS: it is asked in
// plain HTTP, since such a server waits for a request end that never comes.
constexpr auto kPlainLookAfter = std::chrono::seconds(2);

void initShout() {
    // libshout's setup is for the whole process, while several uplinks may be constructed, even on
    // different threads.
    static std::once_flag once;
    std::call_once(once, [] { shout_init(); });
}

// With a fingerprint given, the server's certificate is taken when it is that certificate,
// whatever store would say of it, and refused otherwise.
int checkFingerprint(shout_t* self, shout_event_t event, void* userdata, va_list) {
    // Other events are left to libshout's own handling.
    if (event != SHOUT_EVENT_TLS_CHECK_PEER_CERTIFICATE)
        return SHOUT_CALLBACK_PASS;
    auto* check = static_cast<ShoutUplink::CertificateCheck*>(userdata);
    char* pem = nullptr;
    if (shout_control(self, SHOUT_CONTROL_GET_SERVER_CERTIFICATE_AS_PEM, &pem) !=
            SHOUTERR_SUCCESS ||
        !pem) {
        // The flag lets open() tell this refusal from one by the system's store, as both arrive as
        // SHOUTERR_TLSBADCERT.
        check->mismatch = true;
        return SHOUTERR_TLSBADCERT;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(QByteArray(pem));
    free(pem);
    // Only the first certificate of the chain, the server's own, is compared. digest() gives 32
    // raw bytes, so the fingerprint must be held in that form and not as hex text.
    if (certificates.isEmpty() ||
        certificates.first().digest(QCryptographicHash::Sha256) != check->fingerprint) {
        check->mismatch = true;
        return SHOUTERR_TLSBADCERT;
    }
    return SHOUTERR_SUCCESS;
}

} // namespace

ShoutUplink::ShoutUplink(ListenServer server) : server_(std::move(server)) {
    initShout();
}

ShoutUplink::~ShoutUplink() {
    close();
}

Uplink::Opened ShoutUplink::open(QString* why, const std::atomic<bool>& cancel) {
    const auto until = std::chrono::steady_clock::now() + kOpenLimit;
    // Without blocking, libshout keeps to the first of a name's addresses whose connection is
    // under way: a name whose IPv6 address the server does not listen on would never reach
    // its IPv4 one. So each address is tried in the system's order, by number where no
    // certificate needs the name.
    const ListenAddress& a = server_.address;
    QStringList hosts;
    if (!a.tls || !server_.fingerprint.isEmpty()) {
        for (const QHostAddress& address : QHostInfo::fromName(a.host).addresses())
            hosts << address.toString();
    }
    if (hosts.isEmpty())
        hosts << a.host;
    Opened result = Opened::Lost;
    for (const QString& host : hosts) {
        result = openAt(host, until, why, cancel);
        if (result != Opened::Lost || cancel.load() || std::chrono::steady_clock::now() > until)
            break;
    }
    return result;
}

Uplink::Opened ShoutUplink::openAt(const QString& host, std::chrono::steady_clock::time_point until,
                                   QString* why, const std::atomic<bool>& cancel) {
    close();
    shout_ = shout_new();
    if (!shout_) {
        *why = QStringLiteral("out of memory");
        return Opened::Lost;
    }
    const ListenAddress& a = server_.address;
    const QByteArray kbps = QByteArray::number(server_.kbps);
    const QByteArray rate = QByteArray::number(qlonglong(PcmConverter::kRate));
    const QByteArray channels = QByteArray::number(PcmConverter::kChannels);
    // The user and mount go as written (the mount percent-encoded, as a URL path is).
    bool ok =
        shout_set_host(shout_, host.toUtf8().constData()) == SHOUTERR_SUCCESS &&
        shout_set_port(shout_, a.port) == SHOUTERR_SUCCESS &&
        shout_set_user(shout_, a.user.toUtf8().constData()) == SHOUTERR_SUCCESS &&
        shout_set_password(shout_, server_.password.constData()) == SHOUTERR_SUCCESS &&
        shout_set_mount(shout_, a.mount.toUtf8().constData()) == SHOUTERR_SUCCESS &&
        shout_set_protocol(shout_, SHOUT_PROTOCOL_HTTP) == SHOUTERR_SUCCESS &&
        shout_set_content_format(shout_, SHOUT_FORMAT_MP3, SHOUT_USAGE_AUDIO, nullptr) ==
            SHOUTERR_SUCCESS &&
        shout_set_agent(shout_, "Quorvel Player") == SHOUTERR_SUCCESS &&
        shout_set_meta(shout_, SHOUT_META_NAME, "Quorvel Player") == SHOUTERR_SUCCESS &&
        shout_set_audio_info(shout_, SHOUT_AI_BITRATE, kbps.constData()) == SHOUTERR_SUCCESS &&
        shout_set_audio_info(shout_, SHOUT_AI_SAMPLERATE, rate.constData()) == SHOUTERR_SUCCESS &&
        shout_set_audio_info(shout_, SHOUT_AI_CHANNELS, channels.constData()) == SHOUTERR_SUCCESS &&
        shout_set_tls(shout_, a.tls ? SHOUT_TLS_RFC2818 : SHOUT_TLS_DISABLED) == SHOUTERR_SUCCESS &&
        shout_set_nonblocking(shout_, 1) == SHOUTERR_SUCCESS;
    check_ = {server_.fingerprint, false};
    if (ok && a.tls && !server_.fingerprint.isEmpty())
        ok = shout_set_callback(shout_, checkFingerprint, &check_) == SHOUTERR_SUCCESS;
    if (!ok) {
        *why = QStringLiteral("the stream settings are refused: %1")
                   .arg(QString::fromUtf8(shout_get_error(shout_)));
        close();
        return Opened::Refused;
    }

    const auto opened = std::chrono::steady_clock::now();
    // A server that answers plain HTTP where TLS was asked for cannot be reached by trying
    // again.
    bool plainLooked = false;
    const auto answersWithoutTls = [&] {
        plainLooked = true;
        ListenAddress plain = a;
        plain.tls = false;
        if (!askServer(plain, {}, "/", {}, kStatusWaitMs))
            return false;
        *why = QStringLiteral("%1:%2 does not speak TLS (icecast:// is its address, or the "
                              "server's TLS port is another)")
                   .arg(a.host)
                   .arg(a.port);
        close();
        return true;
    };
    int rc = shout_open(shout_);
    while (rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY) {
        if (a.tls && !plainLooked && std::chrono::steady_clock::now() > opened + kPlainLookAfter &&
            answersWithoutTls())
            return Opened::Refused;
        if (cancel.load() || std::chrono::steady_clock::now() > until) {
            *why = cancel.load() ? QStringLiteral("stopped")
                                 : QStringLiteral("no answer from %1:%2").arg(a.host).arg(a.port);
            close();
            return Opened::Lost;
        }
        std::this_thread::sleep_for(kOpenLook);
        rc = shout_get_connected(shout_);
    }
    if (rc == SHOUTERR_SUCCESS || rc == SHOUTERR_CONNECTED)
        return Opened::Ok;

    Opened result = Opened::Lost;
    switch (rc) {
    case SHOUTERR_NOLOGIN:
        *why = QStringLiteral("the server refused the source login (a wrong password, or "
                              "the mount %1 is in use)")
                   .arg(a.mount);
        result = Opened::Refused;
        break;
    case SHOUTERR_TLSBADCERT:
        *why = check_.mismatch
                   ? QStringLiteral("the server's certificate is not the one with the given "
                                    "fingerprint")
                   : QStringLiteral("the server's certificate is not trusted for %1 (a "
                                    "certificate of its own is trusted by its SHA-256 "
                                    "fingerprint: [listen] fingerprint=)")
                         .arg(a.host);
        result = Opened::Refused;
        break;
    case SHOUTERR_NOTLS:
        *why = QStringLiteral("the server does not speak TLS");
        result = Opened::Refused;
        break;
    default:
        if (a.tls && !plainLooked && answersWithoutTls())
            return Opened::Refused;
        *why = QStringLiteral("cannot reach %1:%2: %3")
                   .arg(a.host)
                   .arg(a.port)
                   .arg(QString::fromUtf8(shout_get_error(shout_)));
        break;
    }
    close();
    return result;
}

bool ShoutUplink::send(const unsigned char* data, std::size_t bytes, QString* why) {
    if (!shout_) {
        *why = QStringLiteral("not connected");
        return false;
    }
    const int rc = shout_send(shout_, data, bytes);
    // SHOUTERR_BUSY is no failure here: the bytes wait in libshout's queue, whose length is
    // checked next.
    if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY) {
        *why = QStringLiteral("the server went away: %1")
                   .arg(QString::fromUtf8(shout_get_error(shout_)));
        return false;
    }
    const ssize_t queued = shout_queuelen(shout_);
    // The sign is tested before the cast, since a negative error code would turn into a huge size
    // and look like an overfull queue.
    if (queued > 0 && std::size_t(queued) > queueLimit(server_.kbps)) {
        *why = QStringLiteral("the server takes no data");
        return false;
    }
    return true;
}

bool ShoutUplink::setTitle(const QString& title) {
    if (!shout_)
        return false;
    // libshout sends titles on a connection of their own, which does not ask the
    // certificate callback: a pinned certificate would refuse every title.
    if (server_.address.tls && !server_.fingerprint.isEmpty()) {
        const std::optional<ServerAnswer> answer =
            askServer(server_.address, server_.fingerprint,
                      titleRequest(server_.address.mount, title), server_.password, kTitleWaitMs);
        return answer && answer->status == 200;
    }
    shout_metadata_t* metadata = shout_metadata_new();
    if (!metadata)
        return false;
    bool ok =
        shout_metadata_add(metadata, "song", title.toUtf8().constData()) == SHOUTERR_SUCCESS &&
        shout_set_metadata_utf8(shout_, metadata) == SHOUTERR_SUCCESS;
    shout_metadata_free(metadata);
    return ok;
}

// Does nothing without a handle, so open(), its failure paths and the destructor can all call it
// without checking.
void ShoutUplink::close() {
    if (!shout_)
        return;
    // The connection must be closed before shout_free(), which does not release a handle still in
    // use.
    shout_close(shout_);
    shout_free(shout_);
    shout_ = nullptr;
}

int ShoutUplink::listeners() {
    const std::optional<ServerAnswer> answer =
        askServer(server_.address, server_.fingerprint, "/status-json.xsl", {}, kStatusWaitMs);
    return answer && answer->status == 200 ? listenersInStatus(answer->body, server_.address.mount)
                                           : -1;
}

int listenersInStatus(const QByteArray& json, const QString& mount) {
    const QJsonValue sources = QJsonDocument::fromJson(json)
                                   .object()
                                   .value(QStringLiteral("icestats"))
                                   .toObject()
                                   .value(QStringLiteral("source"));
    // One source is an object, several an array.
    const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    // Malformed JSON or a missing "source" leaves one entry that is no object; its URL is empty
    // and invalid, so the result is -1.
    for (const QJsonValue& source : list) {
        const QJsonObject o = source.toObject();
        const QUrl url(o.value(QStringLiteral("listenurl")).toString());
        // The path is compared percent-encoded, as the mount is written: a space must stand as
        // "%20" on both sides. An entry without a numeric count is passed over, so that an unknown
        // count is not reported as 0.
        if (url.isValid() && url.path(QUrl::FullyEncoded) == mount &&
            o.value(QStringLiteral("listeners")).isDouble())
            return o.value(QStringLiteral("listeners")).toInt();
    }
    return -1;
}

} // namespace stream
