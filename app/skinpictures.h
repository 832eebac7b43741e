#pragma once

#include <QImage>

#include <cstdint>

namespace app {

// A picture drawn at build time (app/skin/skingenerator.cpp) and compiled into the program
// as the very pixels the window draws: nothing to decode at start-up, and no image plugin
// is loaded to be asked whether it reads the format better than Qt itself.
struct SkinPicture {
    const std::uint32_t* pixels; // premultiplied ARGB, one row after another
    int width;
    int height;

    // The compiled-in pixels as an image, without copying them.
    QImage image() const {
        return QImage(reinterpret_cast<const uchar*>(pixels), width, height,
                      width * int(sizeof(std::uint32_t)), QImage::Format_ARGB32_Premultiplied);
    }
};

extern const SkinPicture kSkin;   // the window's background with its controls
extern const SkinPicture kSkin2x; // the same drawn at twice the pixels, for a scaled screen
extern const SkinPicture kIcon32; // the window's icon
extern const SkinPicture kIcon16;

} // namespace app
