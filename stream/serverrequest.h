#pragma once

#include "stream/listenaddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace stream {

// A server's answer to an HTTP request: its status code, the words after it, and the body.
struct ServerAnswer {
    int status = 0;
    QByteArray reason; // "OK", "Authentication Required" …, as the server wrote it
    QByteArray body;
};

// Reads an HTTP/1.x answer as its bytes come in, within bounds: a status line and header of
// at most `maxHeader` bytes, a body of at most `maxBody`. Bytes in, a verdict out.
class AnswerReader {
  public:
    enum class State { More, Done, Bad };

    explicit AnswerReader(qsizetype maxHeader = 16 * 1024, qsizetype maxBody = 256 * 1024);

    // Takes the next bytes; Done once the header and the body its Content-Length names are
    // in, Bad as soon as the bytes cannot be such an answer.
    State feed(QByteArrayView bytes);
    // The server closed the connection: a body without a length ends here, anything cut
    // before its end is Bad.
    State closed();

    State state() const { return state_; }
    // The status line and header are in (all a source login waits for).
    bool headerDone() const { return headerDone_; }
    const ServerAnswer& answer() const { return answer_; }
    // Why Bad, in words for the room ("not an HTTP answer" …).
    const QString& why() const { return why_; }

  private:
    State fail(const QString& why);
    State readHeader();
    State readBody();

    const qsizetype maxHeader_;
    const qsizetype maxBody_;
    QByteArray pending_;
    qsizetype length_ = -1; // the body's Content-Length; -1: until the connection ends
    bool headerDone_ = false;
    State state_ = State::More;
    ServerAnswer answer_;
    QString why_;
};

// Reads a whole HTTP/1.x answer that ended with the connection; nothing when `raw` is not
// one.
std::optional<ServerAnswer> readAnswer(const QByteArray& raw);

// The path and query that set the title of `mount` (as ListenAddress keeps it) through
// Icecast's admin interface, the title in UTF-8.
QByteArray titleRequest(const QString& mount, const QString& title);

// The sockets of one link, which another thread may cut: shut down, so that whatever waits
// on one of them returns at once. A link cut stays cut.
class SocketCutter {
  public:
    // From the socket's own thread, once it has a descriptor; false when the link has been
    // cut already (the socket is then shut down too).
    bool hold(int descriptor);
    // From the socket's own thread, before the socket is closed.
    void release(int descriptor);
    // From any thread.
    void cutAll();
    bool isCut() const;

  private:
    mutable std::mutex mutex_;
    std::vector<int> held_;
    bool cut_ = false;
};

// One request to the stream server, bounded in time and size.
struct ServerAsk {
    QByteArray pathAndQuery;
    QByteArray password; // the source login goes with it when not empty
    std::chrono::milliseconds limit{2000}; // for the whole exchange, from the connection on
    qsizetype maxBody = 256 * 1024;
    const std::atomic<bool>* cancel = nullptr; // gives up soon after it becomes true
    SocketCutter* cutter = nullptr;
};

// One HTTP/1.0 GET to the stream server, as the status page and the admin interface need
// it: over TLS when the address says so, the certificate checked as for the stream (the
// given SHA-256 fingerprint, else the system's store and the host's name). Nothing (and
// *why) when no whole answer comes within the limit, or a larger one than allowed. Blocks
// the calling thread until then at most.
std::optional<ServerAnswer> askServer(const ListenAddress& address, const QByteArray& fingerprint,
                                      const ServerAsk& ask, QString* why = nullptr);

} // namespace stream
