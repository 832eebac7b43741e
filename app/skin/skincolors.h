#pragma once

#include <QColor>

namespace app {

// The skin's one accent colour: the lit parts of the skin drawn at build time, and the
// controls the program draws over it (the scroll bar's handle and the mute box) alike.
inline const QColor kSkinAccent(0x5c, 0xc8, 0xff);

} // namespace app
