#include "chatmonitor/chat.h"

#include "desktop/ansi.h"
#include "desktop/chatlayout.h"

#include <QByteArray>
#include <QElapsedTimer>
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
    const HWND frame = FindWindowA(chatlayout::kFrameClass, nullptr);
    const HWND area = frame ? FindWindowExA(frame, 0, chatlayout::kAreaClass, nullptr) : 0;
    if (!area)
        return 0;
    for (HWND child = FindWindowExA(area, 0, chatlayout::kChildClass, nullptr); child;
         child = FindWindowExA(area, child, chatlayout::kChildClass, nullptr)) {
        if (hasChild(child, chatlayout::kTextClass) && hasChild(child, chatlayout::kListClass) &&
            hasChild(child, chatlayout::kIconClass) && hasChild(child, chatlayout::kStaticClass))
            return FindWindowExA(child, 0, chatlayout::kTextClass, nullptr);
    }
    return 0;
}

int lineCount(HWND roomText) {
    const LRESULT count = SendMessageA(roomText, EM_GETLINECOUNT, 0, 0);
    return count > 0 ? static_cast<int>(count) : 0;
}

QByteArray readBytes(HWND roomText, int index, int size, UINT message = EM_GETLINE) {
    QByteArray buffer(size, '\0');
    buffer[0] = static_cast<char>(size & 0xFF);
    buffer[1] = static_cast<char>(size >> 8);
    const LRESULT copied = SendMessageA(roomText, message, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(buffer.data()));
    buffer.truncate(std::clamp<LRESULT>(copied, 0, size));
    return buffer;
}

// The client keeps only the newest lines; once older ones have dropped off the top, its
// first line says how many: "[N earlier lines not kept]". A said line always holds
// ":\t", the notice never.
qint64 droppedLines(HWND roomText) {
    static const QByteArray kTail = QByteArrayLiteral(" earlier lines not kept]");
    const QByteArray first = readBytes(roomText, 0, 64);
    if (!first.startsWith('[') || !first.endsWith(kTail) || first.contains(":\t"))
        return 0;
    bool ok = false;
    const qint64 n = first.mid(1, first.size() - 1 - kTail.size()).toLongLong(&ok);
    return ok && n > 0 ? n : 0;
}

// Where the room's lines stand: the first kept line's number counted from the room's
// first line ever, the control's index of that line, and how many are kept.
struct RoomView {
    qint64 dropped = 0;
    int firstIndex = 0;
    int kept = 0;
    qint64 end() const { return dropped + kept; }
};

RoomView viewRoom(HWND roomText) {
    RoomView view;
    const int count = lineCount(roomText);
    view.dropped = count > 0 ? droppedLines(roomText) : 0;
    view.firstIndex = view.dropped > 0 ? 1 : 0;
    view.kept = std::max(0, count - view.firstIndex);
    return view;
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

// The name the line's sender was signed on under when it arrived; "" for anyone else.
QString signedOnThen(HWND roomText, int index) {
    constexpr int kNameBuffer = 1024;
    const QByteArray name = readBytes(roomText, index, kNameBuffer, EM_GETLINESIGNEDON);
    return name.size() < kNameBuffer ? fromAnsi(name) : QString();
}

} // namespace

Chat::Chat(QObject* parent) : QObject(parent), timer_(this), soon_(this) {
    timer_.setInterval(kPollIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &Chat::tick);
    soon_.setSingleShot(true);
    soon_.setInterval(0);
    connect(&soon_, &QTimer::timeout, this, &Chat::tick);
}

Chat::~Chat() {
    UnhookWinEvent(hook_);
}

void Chat::start() {
    UnhookWinEvent(hook_);
    // A room window that opens or closes, or room text that changes: look as soon as the
    // event loop is free, behind whatever the client has already set going (a trim of its
    // room text, say); the notices of a burst of lines meet in one look. The tick looks
    // again while changes go on.
    hook_ = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_VALUECHANGE,
                            [this](HWINEVENTHOOK, DWORD, HWND) {
                                if (!soon_.isActive())
                                    soon_.start();
                                if (!timer_.isActive())
                                    timer_.start();
                            });
    roomText_ = findRoomText();
    seen_ = roomText_ ? viewRoom(roomText_).end() : 0;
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
    // Nothing new and nothing left to hand out: sleep until the client says more.
    if (!readRoom() && unraised_.empty()) {
        timer_.stop();
        return;
    }
    QPointer<Chat> alive(this);
    // Handlers may run nested loops in which this runs again. Every look reads all new
    // lines first, so none drops off the top of the room while a handler waits, and the
    // queue hands each one out once, in the order said. A flood of lines whose handlers
    // do not wait hands the event loop back now and then, so that other events flow and
    // the next look comes before the room trims what was said meanwhile.
    QElapsedTimer busy;
    busy.start();
    while (!unraised_.empty()) {
        if (busy.elapsed() >= kPollIntervalMs) {
            tick();
            return;
        }
        const Line line = std::move(unraised_.front());
        unraised_.pop_front();
        emit ChatMsg(line.name, line.said, line.signedOnThen);
        if (!alive)
            return;
    }
}

bool Chat::readRoom() {
    const HWND roomText = findRoomText();
    if (roomText != roomText_) {
        roomText_ = roomText;
        seen_ = roomText ? viewRoom(roomText).end() : 0;
        return true;
    }
    if (!roomText_)
        return false;
    // Lines are counted from the room's first line, so lines dropping off the top of the
    // text move nothing.
    const RoomView view = viewRoom(roomText_);
    if (view.end() < seen_) {
        seen_ = view.end();
        return true;
    }
    if (seen_ < view.dropped) {
        qWarning("chat monitor: %lld room lines dropped off before they could be read",
                 static_cast<long long>(view.dropped - seen_));
        seen_ = view.dropped;
    }
    const bool news = seen_ < view.end();
    for (; seen_ < view.end(); ++seen_) {
        const int index = view.firstIndex + static_cast<int>(seen_ - view.dropped);
        const QString line = readLine(roomText_, index);
        const qsizetype separator = line.indexOf(QLatin1String(":\t"));
        if (separator >= 0)
            unraised_.push_back(
                {line.left(separator), line.mid(separator + 2), signedOnThen(roomText_, index)});
    }
    return news;
}

} // namespace chatmonitor
