#pragma once

#include <QPalette>
#include <QProxyStyle>

namespace app {

// The skin's look for the song list's scroll bar (slim, no arrows) and for the mute box
// (a small lit square), drawn directly: style sheets would bring Qt's whole style-sheet
// engine into a program that sits in the background all day.
// The colours of every control on the skin, each role in every state set: nothing of the
// system's palette (a dark theme, say) reaches the window, whose background is a picture.
QPalette SkinPalette();

class SkinStyle : public QProxyStyle {
  public:
    SkinStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

} // namespace app
