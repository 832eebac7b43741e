#pragma once

#include "common/lazylibrary.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

namespace stream {

class ServerLink;
class SocketCutter;

using Deadline = std::chrono::steady_clock::time_point;

// A connection to the stream server made without an event loop: every wait is in short
// steps, so that a deadline and a cancel flag are heeded, and the socket is held by a
// SocketCutter while it is open, so that another thread can cut it.
class ServerSocket {
  public:
    enum class Reach {
        Ok,
        Unreached,   // refused, reset, no route, no answer in time
        Stopped,     // the cancel flag
        Untrusted,   // TLS: the system's store does not vouch for the certificate and name
        NotPinned,   // TLS: not the certificate with the given fingerprint
        HandshakeLate, // TLS: the handshake did not end in time (perhaps a plain server)
    };

    struct Target {
        QString host; // a name or a number to connect to
        quint16 port = 0;
        bool tls = false;
        QString peerName;       // the name the certificate must hold (TLS, no fingerprint)
        QByteArray fingerprint; // SHA-256 of the certificate to take; empty: the store
    };

    ServerSocket(const std::atomic<bool>* cancel, SocketCutter* cutter);
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Connects, and for TLS shakes hands and checks the certificate, by `until`; Ok or why
    // not (*why in words).
    Reach connect(const Target& target, Deadline until, QString* why);
    // The same in two steps, for a caller that looks elsewhere while a handshake is slow.
    Reach connectPlain(const Target& target, Deadline until, QString* why);
    Reach shakeHands(Deadline until, QString* why);
    // Writes without waiting: what the system does not take at once waits in the socket.
    bool write(QByteArrayView bytes);
    // Bytes written but not yet handed to the system, encrypted or not.
    qint64 unsent() const;
    // Hands what it can to the system without waiting; false when the connection is lost.
    bool flush();
    // Waits for bytes until `until` (or `step` at most, to look at the cancel flag); what
    // came, empty on a timeout. *closed is set once the server has ended the connection.
    QByteArray read(Deadline until, std::chrono::milliseconds step, bool* closed);
    // Asks the system to keep only this much unsent: a server that takes nothing is then
    // noticed by our own count of what waits.
    void limitSystemBuffer(int bytes);
    bool connected() const;
    QString error() const;
    bool cancelled() const { return cancel_ && cancel_->load(); }
    void close();

  private:
    const std::atomic<bool>* cancel_;
    SocketCutter* cutter_;
    // The stream's network module, loaded for the first connection and held while it lives.
    common::LazyLibrary::Lease module_;
    std::unique_ptr<ServerLink> link_;
    int held_ = -1;
};

} // namespace stream
