#include "chatmonitor/chat.h"

#include "desktop/ansi.h"

#include <QByteArray>
#include <QPointer>

#include <algorithm>

namespace chatmonitor {

using namespace desktop;

namespace {

constexpr int kPollIntervalMs = 20;
constexpr int kFirstLineBuffer = 512;
constexpr int kLargestLineBuffer = 0xFFFF; // the size travels in a 16-bit word

bool hasChild(HWND parent, const char* className) {
    return FindWindowExA(parent, 0, className, nullptr) != 0;
}

// The room's text control: the first "RICHCNTL" of the first client child window that
// holds the four controls of a chat room.
HWND findRoomText() {
    const HWND frame = FindWindowA("AOL Frame25", nullptr);
    const HWND area = frame ? FindWindowExA(frame, 0, "MDIClient", nullptr) : 0;
    if (!area)
        return 0;
    for (HWND child = FindWindowExA(area, 0, "AOL Child", nullptr); child;
         child = FindWindowExA(area, child, "AOL Child", nullptr)) {
        if (hasChild(child, "RICHCNTL") && hasChild(child, "_AOL_Listbox") &&
            hasChild(child, "_AOL_Icon") && hasChild(child, "_AOL_Static"))
            return FindWindowExA(child, 0, "RICHCNTL", nullptr);
    }
    return 0;
}

int lineCount(HWND roomText) {
    const LRESULT count = SendMessageA(roomText, EM_GETLINECOUNT, 0, 0);
    return count > 0 ? static_cast<int>(count) : 0;
}

QString readLine(HWND roomText, int index) {
    QByteArray buffer;
    for (int size = kFirstLineBuffer;; size = qMin(size * 2, kLargestLineBuffer)) {
        buffer.fill('\0', size);
        buffer[0] = static_cast<char>(size & 0xFF);
        buffer[1] = static_cast<char>(size >> 8);
        const LRESULT copied = SendMessageA(roomText, EM_GETLINE, static_cast<WPARAM>(index),
                                            reinterpret_cast<LPARAM>(buffer.data()));
        // A full buffer may have cut the line; ask again with a larger one.
        if (copied < size)
            return fromAnsi(buffer.constData(), std::max<LRESULT>(copied, 0));
        // Cut at the largest buffer: keep the whole characters.
        if (size == kLargestLineBuffer)
            return fromAnsiCut(buffer.constData(), size);
    }
}

} // namespace

Chat::Chat(QObject* parent) : QObject(parent) {
    timer_.setInterval(kPollIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &Chat::tick);
}

void Chat::start() {
    roomText_ = findRoomText();
    seen_ = roomText_ ? lineCount(roomText_) : 0;
    timer_.start();
}

void Chat::tick() {
    // A timer does not fire again while its own handler runs, so the lines are raised from
    // a queued call: then the next tick can raise lines while a handler waits in a nested loop.
    if (checkQueued_)
        return;
    checkQueued_ = true;
    QMetaObject::invokeMethod(this, &Chat::checkRoom, Qt::QueuedConnection);
}

void Chat::checkRoom() {
    checkQueued_ = false;
    const HWND roomText = findRoomText();
    if (roomText != roomText_) {
        roomText_ = roomText;
        seen_ = roomText ? lineCount(roomText) : 0;
        return;
    }
    if (!roomText_)
        return;
    QPointer<Chat> alive(this);
    // Handlers may run nested loops in which this runs again; the state is re-read after
    // every line and the counter moves before the line is raised, so each line goes out once.
    for (;;) {
        const int count = lineCount(roomText_);
        if (count < seen_) {
            seen_ = count;
            return;
        }
        if (seen_ >= count)
            return;
        const int index = seen_++;
        const QString line = readLine(roomText_, index);
        const qsizetype separator = line.indexOf(QLatin1String(":\t"));
        if (separator < 0)
            continue;
        emit ChatMsg(line.left(separator), line.mid(separator + 2));
        if (!alive)
            return;
    }
}

} // namespace chatmonitor
