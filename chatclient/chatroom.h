#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace chatclient {

// One chat room as the client sees it. The local room stands in for a room on a chat
// network; the client's windows only ever talk to this interface.
class ChatRoom : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~ChatRoom() override = default;

    // The room's name, shown as the chat window's caption.
    virtual QString roomName() const = 0;
    // The members in the room's order (join order); names are compared exactly.
    virtual QStringList members() const = 0;
    // Adds `name` at the end of the members; emits membersChanged unless already there.
    virtual void join(const QString& name) = 0;
    // Removes `name` from the members; emits membersChanged if it was there.
    virtual void part(const QString& name) = 0;
    // Says `text` under `name` to everyone in the room; emits lineSaid.
    virtual void say(const QString& name, const QString& text) = 0;

    bool isMember(const QString& name) const { return members().contains(name); }

  signals:
    void lineSaid(const QString& name, const QString& text);
    void membersChanged();
};

} // namespace chatclient
