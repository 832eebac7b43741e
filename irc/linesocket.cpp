#include "irc/linesocket.h"

#include "common/programmodule.h"

#include <QTimer>

#include <chrono>

namespace irc {

namespace {

// Loaded on the first link and never unmapped: Qt's network library is not made to be
// unloaded.
common::LazyLibrary& networkModule() {
    static common::LazyLibrary* const module = [] {
        const QString path = common::programsModulePath(QStringLiteral(QUORVEL_IRC_NET_MODULE));
        return new common::LazyLibrary(
            path, std::chrono::minutes(1),
            [path](void* handle, QString* why) {
                return common::moduleEntries(handle, kLineLinkEntriesSymbol,
                                             kLineLinkEntriesVersion, path, why);
            },
            QStringLiteral("no IRC server can be reached"), true);
    }();
    return *module;
}

} // namespace

LineSocket::LineSocket(QObject* parent) : QObject(parent) {}

LineSocket::~LineSocket() = default;

void LineSocket::connectTo(const QString& host, quint16 port, bool tls,
                           const QByteArray& fingerprint, const QByteArray& plainProbe) {
    if (!link_) {
        QString why;
        module_ = networkModule().acquire(&why);
        if (!module_) {
            // Said as any link's end is, from the event loop, and never retried.
            QTimer::singleShot(0, this, [this, why] { emit lost(why, false); });
            return;
        }
        link_.reset(static_cast<const LineLinkEntries*>(module_.entries())->make(relay_));
    }
    link_->connectTo(host, port, tls, fingerprint, plainProbe);
}

void LineSocket::writeLine(const QByteArray& line) {
    if (link_)
        link_->writeLine(line);
}

void LineSocket::abort() {
    if (link_)
        link_->abort();
}

void LineSocket::close() {
    if (link_)
        link_->close();
}

} // namespace irc
