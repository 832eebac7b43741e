#pragma once

#include <QString>
#include <QStringList>

namespace commands {

// The chat room as the commands reach it: every reply and every look at the room goes
// through here, handed in with the commands' other dependencies.
class RoomPort {
  public:
    virtual ~RoomPort() = default;
    // Types the line into the room under the signed-on name; nothing when there is no room.
    virtual void say(const QString& line) = 0;
    // The signed-on user's screen name; "" when nobody is signed on.
    virtual QString signedOnName() = 0;
    // The room's other members, as its member list shows their names; none without a room.
    virtual QStringList members() = 0;
    // Flips ignoring the first member of this name (ignoring case), never the signed-on user;
    // bounded waits on the chat client.
    virtual void toggleIgnore(const QString& name) = 0;
};

// The room of the chat client on this desktop, through its windows.
class HostlinkRoom : public RoomPort {
  public:
    void say(const QString& line) override;
    QString signedOnName() override;
    QStringList members() override;
    void toggleIgnore(const QString& name) override;
};

} // namespace commands
