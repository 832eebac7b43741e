#pragma once

// One TCP or TLS link to a server, as lines. It connects (a pinned certificate fingerprint
// replaces the system's trust where given), cuts what arrives into lines and hands them on
// in slices, so that a huge burst never stalls the program in one piece, and bounds what
// is read and what waits to be written. It knows nothing of IRC.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;
class QSslSocket;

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
    bool isOpen() const { return socket_ != nullptr; }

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
    void wire();
    void readLines(bool sliced = true);
    bool readRest(QTcpSocket* sock);
    void fail(const QString& reason, bool retry = true);
    void drop(bool graceful);
    bool fingerprintMatches(QSslSocket* ssl) const;
    void lookForPlainText(const QString& failure);
    void plainLookDone(bool plain);
    void endPlainLook();
    // The handshake failed and the look decides what is said: the socket's end waits.
    bool lookingAfterFailure() const { return plainLook_ && !handshakeFailure_.isEmpty(); }
    static QString fingerprintFailure(QSslSocket* ssl);

    QTcpSocket* socket_ = nullptr;
    QByteArray readBuffer_;
    qsizetype readPos_ = 0; // where the next line begins in readBuffer_
    QByteArray fingerprint_;
    QString tlsFailure_;
    QTimer readTimer_;
    // The look at a TLS address in plain text.
    QString host_;
    quint16 port_ = 0;
    QByteArray plainProbe_;
    QTimer handshakeTimer_, plainTimer_;
    QTcpSocket* plainLook_ = nullptr;
    bool plainLooked_ = false;
    QString handshakeFailure_; // said once the look finds plain text nowhere
};

} // namespace irc
