/*
 * Sends one HTTP request to a stream server and takes the answer within limits of time and size.
 * askServer() connects a ServerSocket, queues a GET and feeds what it reads to an AnswerReader
 * until that is Done or Bad, the time runs out or the caller cancels. The reader gathers bytes in
 * pending_, takes the header first and then the body, and keeps its verdict once it has one.
 * SocketCutter guards a list of open descriptors with a mutex, so that another thread can end a
 * wait on them.
 */
#include "stream/serverrequest.h"

#include "stream/serversocket.h"

#include <QUrl>

#include <algorithm>

#include <sys/socket.h>

namespace stream {

namespace {

// Rounds down to whole units: 16384 gives "16 kB", one and a half megabytes "1 MB".
QString sizeText(qsizetype bytes) {
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(bytes / (1024 * 1024))
                                : QStringLiteral("%1 kB").arg(bytes / 1024);
}

} // namespace

AnswerReader::AnswerReader(qsizetype maxHeader, qsizetype maxBody)
    : maxHeader_(maxHeader), maxBody_(maxBody) {}

AnswerReader::State AnswerReader::fail(const QString& why) {
    why_ = why;
    pending_.clear();
    // Drops a status or reason already parsed, so that a Bad reader holds no half answer.
    answer_ = {};
    return state_ = State::Bad;
}

AnswerReader::State AnswerReader::feed(QByteArrayView bytes) {
    if (state_ != State::More)
        return state_;
    // Whatever comes after a whole answer is not ours to read.
    pending_.append(bytes.data(), bytes.size());
    return headerDone_ ? readBody() : readHeader();
}

AnswerReader::State AnswerReader::readHeader() {
    static constexpr QByteArrayView kVersion = "HTTP/1.";
    // Compares as many bytes as are in, so a first piece "HT" passes and waits for more, while
    // "IC" is Bad at once, without waiting for a header end.
    const qsizetype head = std::min(pending_.size(), kVersion.size());
    if (QByteArrayView(pending_).first(head) != kVersion.first(head))
        return fail(QStringLiteral("not an HTTP answer"));
    const qsizetype end = pending_.indexOf("\r\n\r\n");
    // A header over the limit is Bad whether its end is in sight or not; without an end, up to
    // maxHeader_ bytes may wait.
    if (end < 0 || end + 4 > maxHeader_) {
        if (pending_.size() > maxHeader_ || end >= 0)
            return fail(QStringLiteral("an HTTP header of more than %1").arg(sizeText(maxHeader_)));
        return State::More;
    }
    const QList<QByteArray> lines = pending_.left(end).split('\n');
    // "HTTP/1.x NNN reason"
    const QByteArray statusLine = lines.first().trimmed();
    // "HTTP/1.1 404 Not Found" has its space at 8, the code at 9 to 11, another space at 12 and
    // the reason from 13. "HTTP/1.1 2000" fails for the digit at 12; a line ending after the code
    // is taken with an empty reason.
    const qsizetype space = statusLine.indexOf(' ');
    const QByteArray code = statusLine.mid(space + 1, 3);
    // The digits are checked one by one because toInt() would also take a sign, as in "+20".
    bool ok = space > 0 && code.size() == 3 &&
              std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int status = code.toInt();
    if (!ok || status < 100 || status > 599 ||
        (statusLine.size() > space + 4 && statusLine.at(space + 4) != ' '))
        return fail(QStringLiteral("not an HTTP answer"));
    answer_.status = status;
    answer_.reason = statusLine.mid(space + 5).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0 || lines[i].left(colon).trimmed().toLower() != "content-length")
            continue;
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        const qlonglong length = value.toLongLong(&ok);
        if (!ok || length < 0)
            return fail(QStringLiteral("an HTTP answer of a bad length"));
        // Checked before the cast below, so the length is known to fit a qsizetype.
        if (length > maxBody_)
            return fail(QStringLiteral("an answer of more than %1").arg(sizeText(maxBody_)));
        length_ = qsizetype(length);
    }
    headerDone_ = true;
    // Body bytes that arrived together with the header stay in pending_ and are read right away.
    pending_.remove(0, end + 4);
    return readBody();
}

AnswerReader::State AnswerReader::readBody() {
    if (length_ >= 0 && pending_.size() >= length_) {
        answer_.body = pending_.left(length_);
        pending_.clear();
        return state_ = State::Done;
    }
    // Matters for a body without a length: a named length is at most maxBody_, so such a body is
    // Done before it could grow past the bound.
    if (pending_.size() > maxBody_)
        return fail(QStringLiteral("an answer of more than %1").arg(sizeText(maxBody_)));
    return State::More;
}

AnswerReader::State AnswerReader::closed() {
    if (state_ != State::More)
        return state_;
    // A named length that had been reached would have made the state Done already, so here the
    // body is short.
    if (!headerDone_ || length_ >= 0)
        return fail(QStringLiteral("an answer cut short"));
    answer_.body = std::exchange(pending_, {});
    return state_ = State::Done;
}

std::optional<ServerAnswer> readAnswer(const QByteArray& raw) {
    // Limits taken from the size of `raw` itself: its header cannot exceed them, and a
    // Content-Length greater than all of `raw` is Bad.
    AnswerReader reader(raw.size() + 4, raw.size());
    reader.feed(raw);
    if (reader.closed() != AnswerReader::State::Done)
        return std::nullopt;
    return reader.answer();
}

QByteArray titleRequest(const QString& mount, const QString& title) {
    // The mount as the server names it (the path decoded), then encoded as a query value.
    return "/admin/metadata?mode=updinfo&mount=" +
           QUrl::toPercentEncoding(QUrl::fromPercentEncoding(mount.toUtf8())) +
           "&song=" + QUrl::toPercentEncoding(title) + "&charset=UTF-8";
}

bool SocketCutter::hold(int descriptor) {
    // Checking cut_ and adding the descriptor under one lock leaves no gap: cutAll() either finds
    // it in the list or has set cut_ before.
    std::lock_guard lock(mutex_);
    if (cut_) {
        ::shutdown(descriptor, SHUT_RDWR);
        return false;
    }
    held_.push_back(descriptor);
    return true;
}

void SocketCutter::release(int descriptor) {
    std::lock_guard lock(mutex_);
    // Has to come before the close, since the system may give the number to another socket, which
    // cutAll() would then shut down.
    held_.erase(std::remove(held_.begin(), held_.end(), descriptor), held_.end());
}

void SocketCutter::cutAll() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    for (const int descriptor : held_)
        ::shutdown(descriptor, SHUT_RDWR);
}

bool SocketCutter::isCut() const {
    std::lock_guard lock(mutex_);
    return cut_;
}

std::optional<ServerAnswer> askServer(const ListenAddress& address, const QByteArray& fingerprint,
                                      const ServerAsk& ask, QString* why) {
    // Fixed before connecting, so that connection, handshake and answer share the one limit.
    const Deadline until = std::chrono::steady_clock::now() + ask.limit;
    const auto fail = [why](const QString& reason) -> std::optional<ServerAnswer> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    ServerSocket socket(ask.cancel, ask.cutter);
    QString failure;
    const ServerSocket::Target target{address.host, address.port, address.tls, address.host,
                                      fingerprint};
    if (socket.connect(target, until, &failure) != ServerSocket::Reach::Ok)
        return fail(failure);

    QByteArray request = "GET " + ask.pathAndQuery + " HTTP/1.0\r\nHost: " +
                         address.host.toUtf8() +
                         "\r\nUser-Agent: Quorvel Player\r\nConnection: close\r\n";
    if (!ask.password.isEmpty())
        request += "Authorization: Basic " +
                   (address.user.toUtf8() + ':' + ask.password).toBase64() + "\r\n";
    socket.write(request + "\r\n");

    AnswerReader reader(16 * 1024, ask.maxBody);
    while (reader.state() == AnswerReader::State::More) {
        // write() does not wait, so what is left of the request goes out between reads of 20 ms at
        // most.
        socket.flush();
        bool closed = false;
        // Fed before closed() is told, so that the last bytes count towards the answer.
        reader.feed(socket.read(until, std::chrono::milliseconds(20), &closed));
        if (closed)
            reader.closed();
        // The state is looked at again so that an answer completed in this very turn is returned
        // even past the deadline.
        if (reader.state() == AnswerReader::State::More &&
            (socket.cancelled() || std::chrono::steady_clock::now() >= until))
            return fail(socket.cancelled()
                            ? QStringLiteral("stopped")
                            : QStringLiteral("no whole answer within %1 s")
                                  .arg(double(ask.limit.count()) / 1000.0));
    }
    if (reader.state() == AnswerReader::State::Bad)
        return fail(reader.why());
    return reader.answer();
}

} // namespace stream
