#pragma once

#include "chatclient/chatroom.h"
#include "chatclient/roomtext.h"
#include "desktop/desktop.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>

namespace chatclient {

// The stand-in chat client: one signed-on user in one room, with the client's windows
// on the desktop so that other programs can find and drive them with window messages.
// The chat room window exists while the room is open; in a network room the room decides
// who is signed on. The room must outlive the client.
class ChatClient : public QObject {
    Q_OBJECT
  public:
    // Signs `screenName` on at once unless it is empty or the room is a network room.
    explicit ChatClient(ChatRoom& room, const QString& screenName = {}, QObject* parent = nullptr);
    ~ChatClient() override;
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    ChatRoom& room() const { return room_; }

    // Makes `name` the signed-on user and a member of the room; an empty name is refused,
    // and so is any name in a network room.
    void signOn(const QString& name);
    // Nobody is signed on afterwards; the former user stays in the room. Not in a network room.
    void signOff();
    bool isSignedOn() const { return !screenName_.isEmpty(); }
    QString signedOnName() const { return screenName_; }

    void setIgnored(const QString& name, bool ignored);
    bool isIgnored(const QString& name) const;
    // In the order they were ignored.
    QStringList ignoredMembers() const { return ignored_; }
    // The room's members as the member list shows them, taken once on each change.
    const QStringList& members() const { return items_; }

    // Whether the chat room window is there.
    bool isRoomOpen() const { return chatWindow_ != 0; }
    // The room text, one "name:\ttext" entry a line: the newest lines, up to the limit;
    // a reopened room starts empty.
    QStringList roomLines() const;
    // How many lines the room text keeps (RoomText::kDefaultMaxLines unless set), and how
    // long a burst over that stays before it is trimmed.
    void setRoomTextLimit(qsizetype maxLines, int trimDelayMs = kRoomTextTrimDelayMs);
    // Several looks of a monitor that polls the room text every 20 ms.
    static constexpr int kRoomTextTrimDelayMs = 60;
    QString entryText() const;
    // Types `text` into the entry box and presses Enter, as the user at the keyboard does:
    // the room takes it as typed (ahead of what programs type the same way).
    void typeLine(const QString& text);

    // When disabled, a double click in the member list opens nothing.
    void setInfoWindowEnabled(bool enabled) { infoWindowEnabled_ = enabled; }
    // A client that refuses to have its process opened, as one of higher rights would.
    void setProcessOpenable(bool openable);

    desktop::DWORD processId() const { return processId_; }
    desktop::HWND frameWindow() const { return frame_; }
    // The room's windows are 0 while the room is closed.
    desktop::HWND chatWindow() const { return chatWindow_; }
    desktop::HWND roomText() const { return roomText_; }
    desktop::HWND entryBox() const { return entryBox_; }
    desktop::HWND memberList() const { return memberList_; }
    // 0 while nobody is signed on.
    desktop::HWND welcomeWindow() const { return welcome_; }
    // The open member info windows, most recently opened last.
    QList<desktop::HWND> infoWindows() const;

  signals:
    // A line entered the room text.
    void roomLine(const QString& name, const QString& text);
    // An action ("/me") of a member who is not ignored; it never enters the room text.
    void roomAction(const QString& name, const QString& text);
    // A played-back line of a member who is not ignored (ChatRoom::historySaid); it never
    // enters the room text.
    void roomHistory(const QString& name, const QString& text, bool action, const QDateTime& time);
    void ignoreChanged();
    void signedOnChanged();
    // members() has been taken anew from the room.
    void membersRefreshed();

  private:
    struct InfoWindow {
        desktop::HWND window = 0;
        desktop::HWND checkBox = 0;
        QString member;
        bool buttonDown = false;
    };

    void createWindows();
    void openRoomWindows();
    void closeRoomWindows();
    void onRoomOpenChanged(bool open);
    void applySignedOn(const QString& name);
    void onLineSaid(const QString& name, const QString& text);
    struct HeldLine {
        QString name, text, signedOn;
        quint64 signOn = 0;
    };
    void enterLine(const HeldLine& line);
    void releaseHeldLines();
    void refreshMembers();
    std::uint32_t itemDataFor(const QString& name);
    // Frees the records of members gone longest, keeping those present and a few recent ones.
    void forgetDepartedMembers();
    void sendEntry();
    void openInfoWindow();
    InfoWindow* infoWindow(desktop::HWND window);

    desktop::LRESULT roomTextProc(desktop::HWND, desktop::UINT, desktop::WPARAM, desktop::LPARAM);
    desktop::LRESULT entryProc(desktop::HWND, desktop::UINT, desktop::WPARAM, desktop::LPARAM);
    desktop::LRESULT memberListProc(desktop::HWND, desktop::UINT, desktop::WPARAM, desktop::LPARAM);
    desktop::LRESULT infoWindowProc(desktop::HWND, desktop::UINT, desktop::WPARAM, desktop::LPARAM);
    desktop::LRESULT checkBoxProc(desktop::HWND, desktop::UINT, desktop::WPARAM, desktop::LPARAM);

    ChatRoom& room_;
    QString screenName_;
    // Counts sign-ons: a line of the signed-on user is theirs while this stays the same. On
    // a network a new nick is the same user; in the local room a new name is someone else.
    quint64 signOn_ = 0;
    QStringList ignored_;
    RoomText transcript_;
    QTimer trimTimer_;
    QStringList items_; // the member list's items
    QList<std::uint32_t> itemData_;
    // A name's record never changes, so it is reused while the member is present and for a
    // while after (a reader may still hold an item it read just before the member left).
    struct MemberRecord {
        std::uint32_t item = 0;
        std::uint32_t name = 0;
        quint64 lastListed = 0; // the member-list refresh that last showed the member
    };
    QHash<QString, MemberRecord> records_;
    quint64 refreshes_ = 0;
    QString selected_;                             // selected item's member; empty for none
    QList<InfoWindow> infoWindows_;
    bool infoWindowEnabled_ = true;
    // Lines held back after the room reopens, until someone has read its line count.
    QList<HeldLine> heldLines_;
    bool holdingLines_ = false;
    bool typing_ = false; // the entry box's Enter comes from typeLine()
    int roomOpenings_ = 0;
    QTimer holdBound_;

    desktop::DWORD processId_ = 0;
    desktop::HWND frame_ = 0;
    desktop::HWND mdiClient_ = 0;
    desktop::HWND chatWindow_ = 0;
    desktop::HWND roomText_ = 0;
    desktop::HWND entryBox_ = 0;
    desktop::HWND memberList_ = 0;
    desktop::HWND sendIcon_ = 0;
    desktop::HWND headCount_ = 0;
    desktop::HWND welcome_ = 0;
};

} // namespace chatclient
