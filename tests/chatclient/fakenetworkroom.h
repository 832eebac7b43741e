/*
 * Plays the part of a room run by a network, with no connection behind it. Nothing happens by
 * itself: openAs, close and rename first update the fields and then emit their signals, so a slot
 * that asks back sees the new state. Requests from the client are only counted or recorded, and a
 * said line is not echoed; a test that wants it in the room passes it to hear.
 */
#pragma once

#include "chatclient/chatroom.h"

#include <QPair>
#include <QTimer>

// A network room driven by the test: it opens, closes, renames and hears lines when told,
// and keeps what the client asked it to say.
class FakeNetworkRoom : public chatclient::ChatRoom {
    Q_OBJECT
  public:
    QString roomName() const override { return QStringLiteral("#room"); }
    QStringList members() const override { return open_ ? members_ : QStringList(); }
    void join(const QString&) override { ++joinsAsked; }
    void part(const QString&) override { ++partsAsked; }
    void say(const QString& name, const QString& text) override { said.append({name, text}); }
    bool isNetworkRoom() const override { return true; }
    bool isOpen() const override { return open_; }
    bool lineIsSignedOnUsers() const override { return lineFromUs_; }
    // Empty while the room is closed and from leave onwards, although isOpen stays true after
    // leave until close is called.
    QString signedOnName() const override { return open_ && !leaving ? nick_ : QString(); }
    void leave(int drainMs) override {
        leaving = true;
        drainAsked = drainMs;
        emit signedOnNameChanged(QString());
        // Even 0 ms goes through the event loop, so left comes after leave has returned.
        if (leaveTakesMs >= 0)
            QTimer::singleShot(leaveTakesMs, this, [this] { emit left(); });
    }

    void openAs(const QString& nick, const QStringList& members) {
        nick_ = nick;
        members_ = members;
        open_ = true;
        emit openChanged(true);
    }
    void close() {
        open_ = false;
        emit openChanged(false);
    }
    void rename(const QString& nick) {
        members_.replaceInStrings(nick_, nick);
        nick_ = nick;
        emit signedOnNameChanged(nick);
        emit membersChanged();
    }
    void hear(const QString& name, const QString& text) { emit lineSaid(name, text); }
    // A line whose nick reads as `name` although the network says it is not the user's.
    void hearLookalike(const QString& name, const QString& text) {
        // The flag is down only while the signal is delivered, so a receiver has to ask
        // lineIsSignedOnUsers inside its slot.
        lineFromUs_ = false;
        emit lineSaid(name, text);
        lineFromUs_ = true;
    }
    // Another member's new nick.
    void renameMember(const QString& from, const QString& to) {
        members_.replaceInStrings(from, to);
        emit membersChanged();
    }
    void hearAction(const QString& name, const QString& text) { emit actionSaid(name, text); }
    void hearHistory(const QString& name, const QString& text, const QDateTime& time = {}) {
        emit historySaid(name, text, false, time);
    }

    QList<QPair<QString, QString>> said;
    int joinsAsked = 0;
    int partsAsked = 0;
    bool leaving = false;
    int drainAsked = -1;
    int leaveTakesMs = 0; // -1: never leaves

  private:
    QString nick_;
    QStringList members_;
    bool open_ = false;
    bool lineFromUs_ = true;
};
