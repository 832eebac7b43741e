/*
 * Holds the names in join order and echoes each said line through lineSaid within the call itself,
 * whether or not the speaker has joined.
 */
#include "chatclient/localroom.h"

namespace chatclient {

LocalRoom::LocalRoom(const QString& roomName, QObject* parent)
    : ChatRoom(parent), roomName_(roomName) {}

QString LocalRoom::roomName() const {
    return roomName_;
}

QStringList LocalRoom::members() const {
    return members_;
}

void LocalRoom::join(const QString& name) {
    // An empty name or one already listed changes nothing and emits nothing.
    if (name.isEmpty() || members_.contains(name))
        return;
    members_.append(name);
    emit membersChanged();
}

void LocalRoom::part(const QString& name) {
    if (members_.removeAll(name) > 0)
        emit membersChanged();
}

void LocalRoom::say(const QString& name, const QString& text) {
    emit lineSaid(name, text);
}

} // namespace chatclient
