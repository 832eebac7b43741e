/*
 * Passes the commands' room requests straight on to the chat client link, keeping no state, so
 * each call asks the client afresh.
 */
#include "commands/roomport.h"

#include "hostlink/hostlink.h"

namespace commands {

void HostlinkRoom::say(const QString& line) {
    hostlink::SendChatLine(line);
}

QString HostlinkRoom::signedOnName() {
    return hostlink::SignedOnName();
}

QStringList HostlinkRoom::members() {
    QStringList list;
    hostlink::CollectChatMembers(list, false);
    return list;
}

void HostlinkRoom::toggleIgnore(const QString& name) {
    hostlink::ToggleIgnoreNamed(name);
}

} // namespace commands
