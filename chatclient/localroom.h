#pragma once

#include "chatclient/chatroom.h"

namespace chatclient {

// A room that lives only in this program: whatever is said is heard at once.
class LocalRoom : public ChatRoom {
    Q_OBJECT
  public:
    explicit LocalRoom(const QString& roomName = QStringLiteral("Lobby"),
                       QObject* parent = nullptr);

    QString roomName() const override;
    QStringList members() const override;
    void join(const QString& name) override;
    void part(const QString& name) override;
    void say(const QString& name, const QString& text) override;

  private:
    QString roomName_;
    QStringList members_;
};

} // namespace chatclient
