/*
 * Keeps one connection to the stream server, leaving the network work to a link made by a module
 * that is loaded for the first connection. connect() runs connectPlain() and, for TLS,
 * shakeHands() on the connection it made. The link stays after close() and serves the next
 * connection, while held_ remembers which descriptor the cutter has to let go.
 */
#include "stream/serversocket.h"

#include "common/programmodule.h"
#include "stream/serverlink.h"
#include "stream/serverrequest.h"

namespace stream {

namespace {

common::LazyLibrary& networkModule() {
    static common::LazyLibrary& module = common::lastingModule(
        QStringLiteral(QUORVEL_STREAM_NET_MODULE), kServerLinkEntriesSymbol,
        kServerLinkEntriesVersion, QStringLiteral("no stream server can be reached"));
    return module;
}

} // namespace

ServerSocket::ServerSocket(const std::atomic<bool>* cancel, SocketCutter* cutter)
    : cancel_(cancel), cutter_(cutter) {}

ServerSocket::~ServerSocket() {
    close();
}

ServerSocket::Reach ServerSocket::connect(const Target& target, Deadline until, QString* why) {
    const Reach reach = connectPlain(target, until, why);
    return reach == Reach::Ok && target.tls ? shakeHands(until, why) : reach;
}

ServerSocket::Reach ServerSocket::connectPlain(const Target& target, Deadline until,
                                               QString* why) {
    // Lets go of an earlier connection and its hold before held_ is overwritten.
    close();
    if (!link_) {
        // When loading fails link_ stays null, so the next connection tries again.
        module_ = networkModule().acquire(why);
        if (!module_)
            return Reach::Unreached;
        link_.reset(static_cast<const ServerLinkEntries*>(module_.entries())->make(cancel_));
    }
    const Reach reach = link_->connectPlain(target, until, why);
    if (reach != Reach::Ok)
        return reach;
    held_ = link_->descriptor();
    if (cutter_ && !cutter_->hold(held_)) {
        // The cutter kept nothing, so close() has no hold to release.
        held_ = -1;
        close();
        return Reach::Stopped;
    }
    return Reach::Ok;
}

ServerSocket::Reach ServerSocket::shakeHands(Deadline until, QString* why) {
    if (!link_)
        return Reach::Unreached;
    const Reach reach = link_->shakeHands(until, why);
    // A failed handshake leaves the connection to be closed here, the cutter's hold first.
    if (reach != Reach::Ok && reach != Reach::HandshakeLate && reach != Reach::Stopped)
        close();
    return reach;
}

bool ServerSocket::write(QByteArrayView bytes) {
    return link_ && link_->write(bytes);
}

qint64 ServerSocket::unsent() const {
    return link_ ? link_->unsent() : 0;
}

bool ServerSocket::flush() {
    return link_ && link_->flush();
}

QByteArray ServerSocket::read(Deadline until, std::chrono::milliseconds step, bool* closed) {
    // Reported as closed, so that a loop reading until the end stops.
    if (!link_) {
        *closed = true;
        return {};
    }
    return link_->read(until, step, closed);
}

void ServerSocket::limitSystemBuffer(int bytes) {
    if (link_)
        link_->limitSystemBuffer(bytes);
}

bool ServerSocket::connected() const {
    return link_ && link_->connected();
}

QString ServerSocket::error() const {
    return link_ ? link_->error() : QStringLiteral("not connected");
}

void ServerSocket::close() {
    // Released while the descriptor is still open; held_ at -1 then makes a second close() skip
    // this.
    if (held_ >= 0 && cutter_)
        cutter_->release(held_);
    held_ = -1;
    if (link_)
        link_->close();
}

} // namespace stream
