/*
 * A left press arms pressed_; the next left release disarms it and emits clicked() only if inside.
 */
#include "app/clickarea.h"

#include <QMouseEvent>

namespace app {

ClickArea::ClickArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
}

void ClickArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    event->accept();
}

void ClickArea::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    // Cleared before clicked() goes out, since a slot may pump events and deliver another press.
    pressed_ = false;
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace app
