#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// A small HTTP/1.0 server on loopback for the tests that fetch addresses, on threads of its
// own (one per connection), so that a test may wait on it without an event loop.
class HttpServer {
  public:
    // What a path answers.
    struct Route {
        int status = 200;
        QByteArray contentType = "audio/mpeg";
        QByteArray body;
        // Sent without Content-Length, over and over without end (a radio).
        bool endless = false;
        // With ICY metadata every this many bytes of sound (asked for or not), the title
        // `title(n)` gives for the nth block of the connection, from 0.
        int icyInterval = 0;
        std::function<QByteArray(int block)> title;
        // Bytes sent before the connection goes quiet and stays open: a stall. -1 for never.
        qint64 stallAfter = -1;
        // Connections after the first are closed at once.
        bool onlyOnce = false;
    };

    // A plain answer of 200 with this type and body.
    static Route answer(const QByteArray& contentType, const QByteArray& body) {
        Route r;
        r.contentType = contentType;
        r.body = body;
        return r;
    }

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool listening() const { return fd_ >= 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    QString address(const QString& path) const;
    void route(const QByteArray& path, Route route);
    // How many connections asked for the path.
    int requests(const QByteArray& path) const;

  private:
    void acceptLoop();
    void serve(int fd);

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> quit_{false};
    mutable std::mutex mutex_;
    std::map<QByteArray, Route> routes_;
    std::map<QByteArray, int> requests_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace testsupport
