#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

namespace app {

// Where a window stands beside another: right of `anchor` with a gap, or left of it where the
// screen has no room on the right; kept within `screen`.
QPoint besidePlace(const QRect& anchor, const QSize& window, const QRect& screen, int gap = 12);

// Keeps the chat window beside the player window while the window manager places the player
// window after it is shown (it lands somewhere else than where the program put it), for a
// short while after the player window is first shown; the user's own moves later are left
// alone. Both windows must outlive it.
class PlaceBeside : public QObject {
  public:
    PlaceBeside(QWidget& window, QWidget& anchor, QObject* parent = nullptr);

    // Puts the window beside the anchor now.
    void place();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static constexpr int kFollowMs = 1500;
    QWidget& window_;
    QWidget& anchor_;
    QElapsedTimer sinceShown_;
};

} // namespace app
