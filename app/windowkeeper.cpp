#include "app/windowkeeper.h"

#include "app/form2.h"

#include <QEvent>

namespace app {

WindowKeeper::WindowKeeper(Form2& form, QWidget& chatWindow, QObject* parent)
    : QObject(parent), form_(form), chatWindow_(chatWindow) {
    chatWindow_.installEventFilter(this);
    connect(&form_, &Form2::chatWindowWanted, this, &WindowKeeper::showChatWindow);
    connect(&form_, &Form2::mainWindowHidden, this, [this] {
        if (!chatWindow_.isVisible())
            showChatWindow();
    });
}

void WindowKeeper::showChatWindow() {
    chatWindow_.show();
    chatWindow_.raise();
    chatWindow_.activateWindow();
}

bool WindowKeeper::eventFilter(QObject* watched, QEvent* event) {
    // The close is seen before it takes effect, so the two windows are never both gone.
    if (watched == &chatWindow_ && event->type() == QEvent::Close && !form_.isVisible())
        form_.showMainWindow();
    return QObject::eventFilter(watched, event);
}

} // namespace app
