#pragma once

#include "chatclient/chatroom.h"
#include "irc/ircconnection.h"

#include <QSet>

#include <memory>

namespace chatclient {

// A channel on an IRC network as the client's room: open from the join on, with the nick
// the server accepted signed on; the members and lines come from the connection, and what
// the signed-on user says goes out as channel messages. A lost link keeps the room open
// while the connection gets back in, so that what is said meanwhile waits for the rejoin
// instead of being lost; only a refusal (or leaving) closes it.
class IrcRoom : public ChatRoom {
    Q_OBJECT
  public:
    explicit IrcRoom(irc::ConnectionSettings settings, QObject* parent = nullptr);
    ~IrcRoom() override;

    // Starts connecting; the connection then reconnects by itself until leave().
    void open();

    QString roomName() const override;
    QStringList members() const override;
    void join(const QString& name) override;
    void part(const QString& name) override;
    // Sends the text as the signed-on user; lineSaid follows when the server has it.
    void say(const QString& name, const QString& text) override;
    void sayTyped(const QString& name, const QString& text) override;
    bool isNetworkRoom() const override { return true; }
    bool isOpen() const override { return open_; }
    bool lineIsSignedOnUsers() const override { return lineFromUs_; }
    QString signedOnName() const override;
    // Signs off at once, then sends what is queued (at most `drainMs`) and QUIT.
    void leave(int drainMs) override;

  private:
    void onStateChanged(irc::State state);
    void onChannelLine(const irc::ChannelLine& line);
    void setOpen(bool open);
    void sayLine(const QString& nick, const QString& text, bool fromUs);
    void send(const QString& name, const QString& text, bool typed);

    QString channel_;
    std::unique_ptr<irc::IrcConnection> connection_;
    bool open_ = false;
    bool beenIn_ = false;   // joined once this run: a lost link keeps the room
    bool shutOut_ = false;  // refused since the last join: closed until let in
    QString nick_;          // the nick of the last link, while the next one registers
    bool lineFromUs_ = false; // of the line being emitted
    QSet<quint64> saidAtOnce_; // typed texts entered when typed, not when delivered
    bool leaving_ = false;
    bool left_ = false;
};

} // namespace chatclient
