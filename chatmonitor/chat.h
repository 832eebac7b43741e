#pragma once

#include "desktop/desktop.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

namespace chatmonitor {

// Watches the chat client's room and raises ChatMsg for every line said after start().
// Lines already in the room when it is found are history and are not raised.
// It looks as soon as the client says its windows or room text changed, and then every 20 ms
// while they go on changing; a quiet room costs nothing.
class Chat : public QObject {
    Q_OBJECT

  public:
    explicit Chat(QObject* parent = nullptr);
    ~Chat() override;

    // Begins watching; the room may open, close or change later.
    void start();
    // Raises the lines said since the last check at once; the timer runs this every 20 ms
    // while lines arrive.
    void checkRoom();

  signals:
    // One new room line: the sender's screen name and what was said, and, when the client
    // says the signed-on user said it, the name they were signed on under then ("" for
    // anyone else's line): who said a line is settled when it arrives.
    void ChatMsg(const QString& Screen_Name, const QString& What_Said,
                 const QString& Signed_On_Then);

  private:
    struct Line {
        QString name;
        QString said;
        QString signedOnThen;
    };

    void tick();
    // Takes the lines said since the last look into `unraised_`; false when the room is
    // as it was at the last look.
    bool readRoom();

    QTimer timer_; // every 20 ms while the room changes
    QTimer soon_;  // the look a notice of the client's asks for
    desktop::HWINEVENTHOOK hook_ = 0;
    desktop::HWND roomText_ = 0;
    qint64 seen_ = 0; // lines of the room raised or passed over, from its first line
    bool checkQueued_ = false;
    std::deque<Line> unraised_;
};

} // namespace chatmonitor
