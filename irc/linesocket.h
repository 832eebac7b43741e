#pragma once

// One TCP or TLS link to a server, as lines. It connects (a pinned certificate fingerprint
// replaces the system's trust where given), cuts what arrives into lines and hands them on
// in slices, so that a huge burst never stalls the program in one piece, and bounds what
// is read and what waits to be written. It knows nothing of IRC.

#include "common/lazylibrary.h"
#include "irc/linelink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace irc {

class LineSocket : public QObject {
    Q_OBJECT
  public:
    explicit LineSocket(QObject* parent = nullptr);
    ~LineSocket() override;

    // Drops any link first. `fingerprint`: SHA-256 of the certificate to accept; empty:
    // the system's trust store decides.
    // A TLS handshake not done within a few seconds, or failing as if the peer spoke no
    // TLS, is looked at: where the port answers `plainProbe` in plain text, the link ends
    // for good ("does not speak TLS").
    void connectTo(const QString& host, quint16 port, bool tls, const QByteArray& fingerprint,
                   const QByteArray& plainProbe = {});
    // Writes one line with CR LF added; the caller keeps it within the server's limit.
    void writeLine(const QByteArray& line);
    // Ends the link at once; no signal follows.
    void abort();
    // Asks the peer to close after what is written; no signal follows either.
    void close();
    bool isOpen() const { return link_ && link_->isOpen(); }

  signals:
    void connected();
    // One whole line, without CR LF. The receiver may end the link from here.
    void lineReceived(const QByteArray& line);
    // Bytes arrived: the peer is alive.
    void activity();
    // The link ended by itself; `reason` empty: the peer closed it; `retry` false for a
    // failed certificate check. Lines that arrived before the end have all been handed on
    // first.
    void lost(const QString& reason, bool retry);

  private:
    // The link's events, passed on as signals.
    class Relay : public LineLink::Events {
      public:
        explicit Relay(LineSocket& socket) : socket_(socket) {}
        void connected() override { emit socket_.connected(); }
        void lineReceived(const QByteArray& line) override { emit socket_.lineReceived(line); }
        void activity() override { emit socket_.activity(); }
        void lost(const QString& reason, bool retry) override { emit socket_.lost(reason, retry); }

      private:
        LineSocket& socket_;
    };

    Relay relay_{*this};
    // The IRC network module, loaded on the first connectTo() and held while the link lives.
    common::LazyLibrary::Lease module_;
    std::unique_ptr<LineLink> link_;
};

} // namespace irc
