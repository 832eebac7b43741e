#pragma once

#include "stream/listenaddress.h"
#include "stream/serverrequest.h"
#include "stream/serversocket.h"
#include "stream/uplink.h"

#include <QByteArray>

#include <chrono>
#include <memory>

namespace stream {

// What the sender needs to reach an Icecast server.
struct ListenServer {
    ListenAddress address;
    QByteArray password;    // the source password; never shown anywhere
    QByteArray fingerprint; // SHA-256 of the server's certificate; empty: the system's store
    int kbps = 128;         // announced to the server
};

// The link to an Icecast server: the stream goes up as an HTTP PUT on a socket of our own
// that is never waited on once open (what the system does not take waits in it, and a
// backlog grown past a few seconds of the stream counts as a lost link); titles and the
// listener count are one bounded request each, on connections of their own.
class IcecastUplink : public Uplink {
  public:
    explicit IcecastUplink(ListenServer server);
    ~IcecastUplink() override;
    IcecastUplink(const IcecastUplink&) = delete;
    IcecastUplink& operator=(const IcecastUplink&) = delete;

    Opened open(QString* why, const std::atomic<bool>& cancel) override;
    bool send(const unsigned char* data, std::size_t bytes, QString* why) override;
    void close() override;
    bool setTitle(const QString& title, const std::atomic<bool>& cancel) override;
    int listeners(const std::atomic<bool>& cancel) override;
    void abandon() override;

  private:
    // The addresses to try in turn: each of the name's, by number where no certificate
    // needs the name.
    QStringList hostsToTry() const;
    // One try at one of them, given up at `until`: connect, log in, read the verdict.
    Opened openAt(const QString& host, Deadline until, QString* why,
                  const std::atomic<bool>& cancel);
    Opened reach(ServerSocket& socket, const QString& host, Deadline until, QString* why,
                 const std::atomic<bool>& cancel);
    bool answersWithoutTls(const std::atomic<bool>& cancel);
    std::optional<ServerAnswer> logIn(ServerSocket& socket, Deadline until, QString* why);

    const ListenServer server_;
    SocketCutter cutter_;
    std::unique_ptr<ServerSocket> socket_; // the sender's thread only
};

// The request that makes us the mount's source (its header; the stream follows).
QByteArray sourceRequest(const ListenServer& server);

// What the server's answer to that request means: Ok, Refused (trying again cannot help) or
// Lost (a server in trouble: tried again later), with *why in words.
Uplink::Opened loginVerdict(const ServerAnswer& answer, const QString& mount, QString* why);

// The listeners of `mount` in the JSON of Icecast's status page (status-json.xsl); -1 when
// the page names no such mount.
int listenersInStatus(const QByteArray& json, const QString& mount);

} // namespace stream
