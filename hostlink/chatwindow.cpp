/*
 * Finds the chat client's windows by class name and child order, and reads or drives them with
 * window calls. LocateChatWindow and SignedOnName each hand FirstClientChild their own test;
 * SendChatLine works on the room found. No window handle is kept between calls, so each call
 * searches anew.
 */
#include "hostlink/hostlink.h"

#include "desktop/ansi.h"
#include "desktop/chatlayout.h"

#include <QByteArray>

namespace hostlink {

using namespace desktop;

namespace {

bool hasChild(HWND parent, const char* className) {
    return FindWindowExA(parent, 0, className, nullptr) != 0;
}

} // namespace

HWND FirstClientChild(const std::function<bool(HWND)>& matches) {
    const HWND frame = FindWindowA(chatlayout::kFrameClass, nullptr);
    if (!frame)
        return 0;
    // A zero parent would search the top-level windows instead.
    const HWND area = FindWindowExA(frame, 0, chatlayout::kAreaClass, nullptr);
    if (!area)
        return 0;
    for (HWND child = FindWindowExA(area, 0, chatlayout::kChildClass, nullptr); child;
         child = FindWindowExA(area, child, chatlayout::kChildClass, nullptr)) {
        if (matches(child))
            return child;
    }
    return 0;
}

HWND LocateChatWindow() {
    // The member info window has icons and a label too, so those two alone would not tell the room
    // apart.
    return FirstClientChild([](HWND child) {
        const bool text = hasChild(child, chatlayout::kTextClass);
        const bool list = hasChild(child, chatlayout::kListClass);
        const bool icon = hasChild(child, chatlayout::kIconClass);
        const bool label = hasChild(child, chatlayout::kStaticClass);
        return text && list && icon && label;
    });
}

void SendChatLine(const QString& line) {
    const HWND chat = LocateChatWindow();
    if (!chat)
        return;
    const HWND roomText = FindWindowExA(chat, 0, chatlayout::kTextClass, nullptr);
    // The entry box is the second child of the text class. Without the check, a zero roomText
    // would start the search over from the first child.
    const HWND entry =
        roomText ? FindWindowExA(chat, roomText, chatlayout::kTextClass, nullptr) : 0;
    if (!entry)
        return;
    const QByteArray ansi = toAnsi(line);
    // SendMessage returns only once the window has handled the text, so ansi outlives its use and
    // the text is in place before Enter (13) arrives.
    SendMessageA(entry, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ansi.constData()));
    SendMessageA(entry, WM_CHAR, 13, 0);
}

QString WindowCaption(HWND window) {
    const int length = GetWindowTextLengthA(window);
    if (length <= 0)
        return QString();
    // One byte more for the terminator. The caption can change between the two calls, so the
    // copied count is bounded by the length.
    QByteArray buffer(length + 1, '\0');
    const int copied = GetWindowTextA(window, buffer.data(), length + 1);
    return fromAnsi(buffer.constData(), qBound(0, copied, length));
}

QString SignedOnName() {
    static const QString prefix = QLatin1String(chatlayout::kWelcomePrefix);
    QString name;
    FirstClientChild([&name](HWND child) {
        const QString caption = WindowCaption(child);
        if (!caption.startsWith(prefix, Qt::CaseSensitive))
            return false;
        // With a prefix of 9 characters and the "!" at 12, mid takes the 3 between.
        const qsizetype bang = caption.indexOf(u'!', prefix.size());
        name = caption.mid(prefix.size(), bang < 0 ? -1 : bang - prefix.size());
        return true;
    });
    return name;
}

} // namespace hostlink
