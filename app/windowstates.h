#pragma once

class QWidget;

namespace app {

// Writes the window's skip-taskbar (a tool window) and above (stays on top) states on
// the X11 window before it is mapped, as the client's own request: Qt leaves them out
// when no window manager announces support for them. Does nothing off X11.
void WriteWindowStates(QWidget& window);

} // namespace app
