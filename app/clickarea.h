#pragma once

#include <QWidget>

namespace app {

// An invisible rectangle over a button painted on the skin. It takes every press made
// on it and reports a click when the button is released inside it.
class ClickArea : public QWidget {
    Q_OBJECT
  public:
    explicit ClickArea(QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool pressed_ = false;
};

} // namespace app
