/*
 * Accepts loopback connections on one thread and gives each a new thread, which reads the request,
 * copies the route for its path and answers from that copy. The routes, the request counts and the
 * list of open sockets are shared with the test's thread under mutex_, and the loops look at quit_
 * between short waits. Routes may be set while the server runs; a connection takes the one in
 * place once its request is read. The end goes in order: the acceptor stops, open sockets are shut
 * down, connection threads are joined.
 */
#include "support/httpserver.h"

#include <QElapsedTimer>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace testsupport {

namespace {

// A send may take less than it was given, so the loop moves on by what went until nothing is left.
// MSG_NOSIGNAL turns a client that has gone into a false return; without it SIGPIPE would end the
// test process.
bool sendAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, std::size_t(size), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

bool sendAll(int fd, const QByteArray& bytes) {
    return sendAll(fd, bytes.constData(), bytes.size());
}

// An ICY metadata block: its length in 16-byte units, then the text padded with zeros.
QByteArray icyBlock(const QByteArray& title) {
    QByteArray text = "StreamTitle='" + title + "';";
    // Rounded up to whole units: the title "A - B" makes 20 bytes of text, (20 + 15) / 16 gives 2,
    // so 32 bytes follow the length byte.
    const int units = int((text.size() + 15) / 16);
    text.resize(units * 16, '\0');
    return char(units) + text;
}

} // namespace

HttpServer::HttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname writes
    // back into `at`.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(at.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    quit_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    {
        // The lock has to be gone before the joins, since a connection thread takes it to leave
        // open_. The shutdown wakes a thread blocked in a send, where it cannot look at quit_.
        std::lock_guard lock(mutex_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_)
        t.join();
    if (fd_ >= 0)
        ::close(fd_);
}

QString HttpServer::address(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

void HttpServer::route(const QByteArray& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

int HttpServer::requests(const QByteArray& path) const {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
}

void HttpServer::acceptLoop() {
    while (!quit_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        open_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void HttpServer::serve(int fd) {
    QByteArray request;
    while (!request.contains("\r\n\r\n") && request.size() < 16384 && !quit_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char chunk[2048];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        request.append(chunk, got);
    }
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = words.size() >= 2 ? words[1] : QByteArray();
    Route route;
    bool found = false;
    int seen = 0;
    {
        std::lock_guard lock(mutex_);
        seen = ++requests_[path];
        const auto r = routes_.find(path);
        if (r != routes_.end()) {
            route = r->second;
            found = true;
        }
    }
    // The descriptor leaves open_ before it is closed: afterwards its number can belong to another
    // socket, which the destructor would then shut down.
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex_);
            open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        }
        ::close(fd);
    };
    if (!found || (route.onlyOnce && seen > 1)) {
        if (!found)
            sendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        finish();
        return;
    }
    QByteArray head = "HTTP/1.0 " + QByteArray::number(route.status) +
                      " OK\r\nContent-Type: " + route.contentType + "\r\n";
    if (route.icyInterval > 0)
        head += "icy-name: Test Radio\r\nicy-metaint: " + QByteArray::number(route.icyInterval) +
                "\r\n";
    if (!route.endless)
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    head += "\r\n";
    // An endless route with an empty body would send nothing and spin in the loop below, so it
    // ends here.
    if (!sendAll(fd, head) || route.body.isEmpty()) {
        finish();
        return;
    }
    int blocks = 0;
    qint64 sent = 0;
    qint64 sinceMeta = 0;
    qint64 at = 0;
    while (!quit_) {
        if (route.stallAfter >= 0 && sent >= route.stallAfter) {
            // Quiet, and open, until the client goes or the server ends.
            while (!quit_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    char b[256];
                    if (::recv(fd, b, sizeof b, 0) <= 0)
                        break;
                }
            }
            break;
        }
        // A piece ends at the nearest of 4096 bytes, the body's end, the next title block and the
        // stall. A body of 2500 bytes sent endlessly with an interval of 1000 goes out as 1000,
        // 1000, 500 and, from its start again, 500, because sinceMeta runs on over the wrap.
        qint64 n = std::min<qint64>(4096, route.body.size() - at);
        if (route.icyInterval > 0)
            n = std::min<qint64>(n, route.icyInterval - sinceMeta);
        if (route.stallAfter >= 0)
            n = std::min<qint64>(n, route.stallAfter - sent);
        if (!sendAll(fd, route.body.constData() + at, n))
            break;
        sent += n;
        at += n;
        sinceMeta += n;
        if (route.icyInterval > 0 && sinceMeta == route.icyInterval) {
            const QByteArray title = route.title ? route.title(blocks++) : QByteArray();
            if (!sendAll(fd, title.isEmpty() ? QByteArray(1, '\0') : icyBlock(title)))
                break;
            sinceMeta = 0;
        }
        if (at >= route.body.size()) {
            if (!route.endless)
                break;
            at = 0;
        }
    }
    finish();
}

} // namespace testsupport
