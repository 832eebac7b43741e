#pragma once

#include "desktop/desktop.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
// Failure messages show the texts rather than their bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}
QT_END_NAMESPACE

namespace testing_support {

// A chat client laid out by hand on the stand-in desktop, with switches for the ways a
// real client misbehaves.
class FakeClient {
  public:
    struct Member {
        QString name;
        bool ignored = false;
        std::uint32_t itemData = 0;
        int clicks = 0;
    };

    struct Room {
        desktop::HWND window = 0;
        desktop::HWND roomText = 0;
        desktop::HWND entry = 0;
        desktop::HWND members = 0;
        QList<QByteArray> lines; // room text, as the client stores it
        QByteArray entryText;    // what the entry box holds
        QList<QByteArray> said;  // entry texts sent with Enter
        std::vector<Member> memberList;
        int selected = -1;
        int doubleClicks = 0;
        bool infoWindowOpens = true;
        int clickDelayMs = 0; // > 0: a click shows that late; < 0: never
        desktop::HWND info = 0;
    };

    FakeClient();

    desktop::DWORD processId() const { return processId_; }
    desktop::HWND frame() const { return frame_; }
    desktop::HWND area() const { return area_; }

    // A chat room window with the given direct children (class names), in that order.
    std::shared_ptr<Room> addRoom(const std::vector<const char*>& classes = kRoomClasses);
    // A plain client child window with the caption.
    desktop::HWND addChild(const char* caption);
    // An info window for no member in particular, with its five controls.
    desktop::HWND addInfoWindow(bool checked);

    // Puts a member into the room's list with its data in the client's memory.
    void addMember(Room& room, const QString& name, bool ignored = false);
    // An item whose data leads nowhere readable.
    void addUnreadableMember(Room& room);
    void say(Room& room, const QString& name, const QString& text);

    static const std::vector<const char*> kRoomClasses;

  private:
    desktop::HWND addInfoShell(const char* caption);
    desktop::HWND openInfoWindow(const std::shared_ptr<Room>& room);

    desktop::DWORD processId_ = 0;
    desktop::HWND frame_ = 0;
    desktop::HWND area_ = 0;
};

} // namespace testing_support
