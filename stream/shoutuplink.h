#pragma once

#include "stream/listenaddress.h"
#include "stream/uplink.h"

#include <QByteArray>

#include <chrono>

struct shout;

namespace stream {

// What the sender needs to reach an Icecast server.
struct ListenServer {
    ListenAddress address;
    QByteArray password;    // the source password; never shown anywhere
    QByteArray fingerprint; // SHA-256 of the server's certificate; empty: the system's store
    int kbps = 128;         // announced to the server
};

// The link to an Icecast server through libshout, in non-blocking mode so that a slow or
// dead server holds up nothing: sending queues, and a queue grown past a bound counts as a
// lost link.
class ShoutUplink : public Uplink {
  public:
    explicit ShoutUplink(ListenServer server);
    ~ShoutUplink() override;
    ShoutUplink(const ShoutUplink&) = delete;
    ShoutUplink& operator=(const ShoutUplink&) = delete;

    Opened open(QString* why, const std::atomic<bool>& cancel) override;
    bool send(const unsigned char* data, std::size_t bytes, QString* why) override;
    bool setTitle(const QString& title) override;
    void close() override;
    int listeners() override;

  private:
    // One try at one of the server's addresses (a name or a number), given up at `until`.
    Opened openAt(const QString& host, std::chrono::steady_clock::time_point until, QString* why,
                  const std::atomic<bool>& cancel);

    ListenServer server_;
    shout* shout_ = nullptr;

  public:
    // What the certificate callback is handed.
    struct CertificateCheck {
        QByteArray fingerprint;
        bool mismatch = false;
    };

  private:
    CertificateCheck check_;
};

// The listeners of `mount` in the JSON of Icecast's status page (status-json.xsl); -1 when
// the page names no such mount.
int listenersInStatus(const QByteArray& json, const QString& mount);

} // namespace stream
