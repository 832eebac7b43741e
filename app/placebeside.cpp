/*
 * Puts one window next to another and repeats that while the other is still being moved into
 * position. An event filter on the anchor starts a timer at Show; Move events soon after call
 * place(), which passes current geometry to besidePlace(). Only the window is moved, never the
 * anchor.
 */
#include "app/placebeside.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace app {

QPoint besidePlace(const QRect& anchor, const QSize& window, const QRect& screen, int gap) {
    // QRect::right() is left + width - 1, hence the + 1: an anchor at 100, 300 wide, gives 399 and
    // x = 412 with a gap of 12.
    int x = anchor.right() + 1 + gap;
    if (x + window.width() > screen.right() + 1 && anchor.left() - gap - window.width() >= screen.left())
        x = anchor.left() - gap - window.width();
    // The inner max keeps clamp's bounds in order when the window is wider than the screen; the
    // left edge then wins.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - window.width()));
    const int y = std::clamp(anchor.top(), screen.top(),
                             std::max(screen.top(), screen.bottom() + 1 - window.height()));
    return {x, y};
}

PlaceBeside::PlaceBeside(QWidget& window, QWidget& anchor, QObject* parent)
    : QObject(parent), window_(window), anchor_(anchor) {
    anchor_.installEventFilter(this);
    // An anchor already on screen may send no further Show, and without a started timer
    // eventFilter() ignores its moves.
    if (anchor_.isVisible())
        sinceShown_.start();
}

void PlaceBeside::place() {
    const QScreen* screen = anchor_.screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
    // The frame's size as the window manager gives it, once it is known; before, the window's.
    const QSize size = window_.frameGeometry().size().expandedTo(window_.size());
    window_.move(besidePlace(anchor_.frameGeometry(), size, area));
}

bool PlaceBeside::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &anchor_) {
        if (event->type() == QEvent::Show)
            sinceShown_.start();
        else if (event->type() == QEvent::Move && sinceShown_.isValid() &&
                 sinceShown_.elapsed() < kFollowMs)
            place();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
