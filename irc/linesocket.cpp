/*
 * Passes calls to a link object made by a network module, and the link's events back out through
 * relay_ as signals. The first connectTo() makes the link and later ones reuse it. Until it
 * exists, writeLine(), abort() and close() do nothing.
 */
#include "irc/linesocket.h"

#include "common/programmodule.h"

#include <QTimer>

namespace irc {

namespace {

common::LazyLibrary& networkModule() {
    static common::LazyLibrary& module = common::lastingModule(
        QStringLiteral(QUORVEL_IRC_NET_MODULE), kLineLinkEntriesSymbol, kLineLinkEntriesVersion,
        QStringLiteral("no IRC server can be reached"));
    return module;
}

} // namespace

LineSocket::LineSocket(QObject* parent) : QObject(parent) {}

// Members are destroyed in reverse order of declaration: link_ goes first, while module_ still
// holds the code it runs and relay_ can still be referred to.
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
