#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace app {

class Form2;

// Keeps a way to command or end the program whatever the user closes or hides. Closing the
// chat window shows the player window again when ".min" hid it, ".min" brings back a closed
// chat window, and the player window's knob opens the chat window again. The player window
// always holds the exit click area.
class WindowKeeper : public QObject {
    Q_OBJECT
  public:
    // Both windows must outlive the keeper.
    WindowKeeper(Form2& form, QWidget& chatWindow, QObject* parent = nullptr);

    // Shows the chat window, raised and active.
    void showChatWindow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Form2& form_;
    QWidget& chatWindow_;
};

} // namespace app
