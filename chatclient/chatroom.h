#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

namespace chatclient {

// One chat room as the client sees it. The local room stands in for a room on a chat
// network; the IRC room is one. The client's windows only ever talk to this interface.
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
    // A network room lets nobody in by hand and ignores it.
    virtual void join(const QString& name) = 0;
    // Removes `name` from the members; emits membersChanged if it was there.
    // A network room ignores it.
    virtual void part(const QString& name) = 0;
    // Says `text` under `name` to everyone in the room; lineSaid follows once the room has
    // taken the line (at once for the local room, when the server has it for a network room).
    virtual void say(const QString& name, const QString& text) = 0;
    // The same for a line the user typed: a network room sends it ahead of the program's
    // own queued lines, so that the user is never kept waiting behind a long listing.
    virtual void sayTyped(const QString& name, const QString& text) { say(name, text); }

    // False for the local room, where anyone signs on by name and members are joined and
    // made to speak by hand; true where a chat network decides who is signed on and present.
    virtual bool isNetworkRoom() const { return false; }
    // Whether the client can be in the room now; a closed room has no window in the client.
    virtual bool isOpen() const { return true; }
    // Who a network room has signed on (the nick the server accepted), while open; "" when
    // the user signs on by name instead, or nobody is signed on.
    virtual QString signedOnName() const { return {}; }
    // Leaves for good after what was said has gone out (at most `drainMs`); nobody is signed
    // on from the call on. Emits left() when done.
    virtual void leave(int drainMs);

    bool isMember(const QString& name) const { return members().contains(name); }

    // Asked while lineSaid is being emitted: whether the network says that line's sender is
    // the signed-on user. A network room answers for the network (a nick that only reads
    // like ours is not ours); elsewhere the client's own comparison of names decides.
    virtual bool lineIsSignedOnUsers() const { return true; }

  signals:
    void lineSaid(const QString& name, const QString& text);
    // An action ("/me"): shown to people, never part of the room's text.
    void actionSaid(const QString& name, const QString& text);
    // A line said before we were there and played back (a bouncer's buffer, the server's
    // history), with its time when known: shown to people as history, never part of the
    // room's text, so never obeyed.
    void historySaid(const QString& name, const QString& text, bool action, const QDateTime& time);
    void membersChanged();
    void openChanged(bool open);
    void signedOnNameChanged(const QString& name);
    // One line for people: a change of the connection's state, or something refused.
    void status(const QString& line);
    // leave() has finished.
    void left();
    // The room will not open by itself any more (a wrong password, a ban …); `reason` is
    // one line for people.
    void gaveUp(const QString& reason);
};

// How a history line's time reads beside it: "HH:mm" today, with the date before then;
// "" when unknown.
QString HistoryTime(const QDateTime& time, const QDateTime& now = QDateTime::currentDateTime());
// What a history line said, as it is shown: "NAME: TEXT", or "* NAME TEXT" for an action.
QString HistoryText(const QString& name, const QString& text, bool action);

// Runs the event loop until the room is open, has given up or `timeoutMs` has passed;
// true when open.
bool WaitUntilOpen(ChatRoom& room, int timeoutMs);
// Leaves the room and runs the event loop, without user input, until it has left or
// `boundMs` has passed; true when it has left in time.
bool LeaveAndWait(ChatRoom& room, int drainMs, int boundMs);

} // namespace chatclient
