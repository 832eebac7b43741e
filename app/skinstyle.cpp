/*
 * Supplies the palette and the Qt style that draw a vertical scroll bar and a check box by hand,
 * leaving other controls to QProxyStyle. Two helpers hold the geometry: handleRect places the
 * scroll bar's handle and boxRect the check box's square. Qt asks for those rectangles to test
 * clicks and the drawing methods ask again to paint, so what is seen and what reacts to the
 * pointer stay in step. Nothing is kept between calls; each result comes from the style option
 * passed in. The hover colours depend on polish having set the hover attribute on the widget.
 */
#include "app/skinstyle.h"

#include "app/skin/skincolors.h"

#include <QAbstractButton>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollBar>
#include <QStyleOption>

#include <algorithm>
#include <utility>

namespace app {

namespace {

const QColor kGroove(0x0b, 0x0d, 0x11);
const QColor kHandle(0x3e, 0x46, 0x54);
const QColor kBoxBorder(0x07, 0x08, 0x0b);

constexpr int kBarWidth = 8;
constexpr int kHandleMinLength = 14; // 12 pixels shown, with a pixel of margin at each end
constexpr int kBoxSide = 9;          // the lit square with its border

// Where the handle sits in a vertical bar without arrows.
QRect handleRect(const QStyleOptionSlider& bar) {
    const QRect groove = bar.rect;
    const int range = bar.maximum - bar.minimum;
    int length = groove.height();
    // The handle takes the share of the groove that one page takes of the whole content: with a
    // range of 30, a page step of 10 and a height of 100 it is 10 * 100 / 40 = 25 pixels. With no
    // range it fills the groove.
    if (range > 0) {
        // 64-bit arithmetic, because the sum and the product below can overflow an int in a long
        // list.
        const qint64 whole = qint64(range) + bar.pageStep;
        length = int(qint64(bar.pageStep) * groove.height() / std::max<qint64>(whole, 1));
        // The lower bound is itself capped at the groove's height: std::clamp needs its low bound
        // not above its high one, which a bar shorter than 14 pixels would break.
        length = std::clamp(length, std::min(kHandleMinLength, groove.height()), groove.height());
    }
    // The travel is the height less the handle, so at the maximum the handle ends at the groove's
    // end: in the example above 75 + 25 = 100.
    const int top = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                    groove.height() - length, bar.upsideDown);
    return QRect(groove.left(), groove.top() + top, groove.width(), length);
}

// The box is drawn at the left of the widget, centred in its height.
QRect boxRect(const QRect& widgetRect) {
    return QRect(widgetRect.left(), widgetRect.top() + (widgetRect.height() - kBoxSide) / 2,
                 kBoxSide, kBoxSide);
}

} // namespace

QPalette SkinPalette() {
    // The count's pale display and the list's black box are painted on the skin; the
    // background behind them is the skin itself.
    const QColor skinDark(0x10, 0x12, 0x16);
    const QColor countText(0x0b, 0x0d, 0x11);
    const QColor listText(0xc0, 0xc0, 0xc0);
    QPalette palette;
    // A first coat for every role, so that one missing from the table below still gets a skin
    // colour. NoRole lies inside the enum's range and has to be stepped over.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        if (r != QPalette::NoRole)
            palette.setColor(r, skinDark);
    }
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::WindowText, countText},     {QPalette::Text, listText},
        {QPalette::Base, Qt::black},           {QPalette::AlternateBase, Qt::black},
        {QPalette::Window, Qt::black},         {QPalette::Button, skinDark},
        {QPalette::ButtonText, listText},      {QPalette::BrightText, Qt::white},
        {QPalette::Highlight, kSkinAccent},    {QPalette::HighlightedText, Qt::black},
        {QPalette::ToolTipBase, Qt::black},    {QPalette::ToolTipText, listText},
        {QPalette::PlaceholderText, kHandle},  {QPalette::Link, kSkinAccent},
        {QPalette::LinkVisited, kSkinAccent},  {QPalette::Light, kHandle},
        {QPalette::Midlight, kHandle},         {QPalette::Mid, kGroove},
        {QPalette::Dark, kGroove},             {QPalette::Shadow, Qt::black}};
    for (const auto& [role, colour] : roles)
        palette.setColor(role, colour);
    // The same in every state: the window is a picture, not the system's widgets.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        if (r == QPalette::NoRole)
            continue;
        const QColor c = palette.color(QPalette::Active, r);
        palette.setColor(QPalette::Inactive, r, c);
        palette.setColor(QPalette::Disabled, r, c);
    }
    return palette;
}

SkinStyle::SkinStyle() = default;

// These sizes must agree with what handleRect and boxRect use, since layouts reserve room by them.
int SkinStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                           const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return kBarWidth;
    case PM_ScrollBarSliderMin:
        return kHandleMinLength;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return kBoxSide;
    case PM_CheckBoxLabelSpacing:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

// The page areas above and below the handle fill the rest of the groove without gap or overlap.
// For a groove of 100 pixels from 0 and a handle on 25 to 49, they are 0 to 24 and 50 to 99;
// QRect::bottom() is the last row inside, hence the + 1.
QRect SkinStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                SubControl sub, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // The cast gives null for an option of another type, so it is tested before the orientation is
    // read.
    if (control != CC_ScrollBar || !bar || bar->orientation != Qt::Vertical)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect handle = handleRect(*bar);
    const QRect groove = bar->rect;
    switch (sub) {
    case SC_ScrollBarGroove:
        return groove;
    case SC_ScrollBarSlider:
        return handle;
    case SC_ScrollBarSubPage:
        return QRect(groove.left(), groove.top(), groove.width(), handle.top() - groove.top());
    case SC_ScrollBarAddPage:
        return QRect(groove.left(), handle.bottom() + 1, groove.width(),
                     groove.bottom() - handle.bottom());
    default: // no arrows
        return QRect();
    }
}

QRect SkinStyle::subElementRect(SubElement element, const QStyleOption* option,
                                const QWidget* widget) const {
    switch (element) {
    case SE_CheckBoxIndicator:
        return boxRect(option->rect);
    case SE_CheckBoxClickRect:
        return option->rect; // the whole little widget takes the click
    default:
        return QProxyStyle::subElementRect(element, option, widget);
    }
}

void SkinStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar || bar->orientation != Qt::Vertical) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->fillRect(bar->rect, kGroove);
    // The accent shows only with the pointer on the handle itself, not elsewhere on the bar.
    const bool overHandle =
        (bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(overHandle ? kSkinAccent : kHandle);
    // The pixel taken off each side leaves 6 of the bar's 8 pixels, so a radius of 3 rounds the
    // ends into half circles.
    painter->drawRoundedRect(QRectF(handleRect(*bar)).adjusted(1, 1, -1, -1), 3, 3);
    painter->restore();
}

// CE_CheckBox covers the whole control, so taking it over also leaves out the label and focus
// frame. Any state without State_On, a partly checked one included, is drawn as unlit.
void SkinStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    if (element != CE_CheckBox) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // A square of 7 pixels in a dark border that lights up under the pointer; checked,
    // it glows in the accent colour. No caption: the box is all there is room for.
    const QRect outer = boxRect(option->rect);
    // Half a pixel in on each side, the fill's soft edge falls under the border painted later.
    const QRectF box = QRectF(outer).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (option->state & State_On) {
        // For the 8-pixel box the radius is 5.6, about the distance from centre to corner, so the
        // darkest blue lands in the corners. The focal point, up and left of the centre, shifts
        // the highlight there.
        QRadialGradient glow(box.left() + 0.5 * box.width(), box.top() + 0.5 * box.height(),
                             0.7 * box.width(), box.left() + 0.4 * box.width(),
                             box.top() + 0.35 * box.height());
        glow.setColorAt(0, QColor(0xe4, 0xf7, 0xff));
        glow.setColorAt(0.5, kSkinAccent);
        glow.setColorAt(1, QColor(0x1d, 0x6f, 0x9c));
        painter->setBrush(glow);
    } else {
        QLinearGradient shade(box.topLeft(), box.bottomLeft());
        shade.setColorAt(0, QColor(0x14, 0x17, 0x1c));
        shade.setColorAt(1, QColor(0x2c, 0x32, 0x3c));
        painter->setBrush(shade);
    }
    painter->drawRoundedRect(box, 2, 2);
    // The border: straight sides of whole pixels, and a thin arc of radius 2 at each corner.
    const QColor border = (option->state & State_MouseOver) ? kSkinAccent : kBoxBorder;
    const int l = outer.left(), t = outer.top(), w = outer.width(), h = outer.height();
    // Each side leaves 2 pixels free at both ends for the arcs: of 9 pixels, it covers 2 to 6.
    painter->fillRect(QRect(l + 2, t, w - 4, 1), border);
    painter->fillRect(QRect(l + 2, t + h - 1, w - 4, 1), border);
    painter->fillRect(QRect(l, t + 2, 1, h - 4), border);
    painter->fillRect(QRect(l + w - 1, t + 2, 1, h - 4), border);
    painter->setPen(QPen(border, 1, Qt::SolidLine, Qt::FlatCap));
    painter->setBrush(Qt::NoBrush);
    // The arcs' boxes run through pixel centres, so a pen of width 1 covers whole pixels where it
    // meets the sides. With w = 9, farX is 5.5 and the box ends at 8.5, the middle of the last
    // column.
    const qreal near = 0.5, farX = w - 3.5, farY = h - 3.5;
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock, so this quarter
    // is the top left.
    painter->drawArc(QRectF(l + near, t + near, 3, 3), 90 * 16, 90 * 16);
    painter->drawArc(QRectF(l + farX, t + near, 3, 3), 0, 90 * 16);
    painter->drawArc(QRectF(l + near, t + farY, 3, 3), 180 * 16, 90 * 16);
    painter->drawArc(QRectF(l + farX, t + farY, 3, 3), 270 * 16, 90 * 16);
    painter->restore();
}

// WA_Hover makes Qt repaint the widget when the pointer enters or leaves; without it the accent
// could appear late or linger.
void SkinStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Both change their look under the pointer.
    if (qobject_cast<QScrollBar*>(widget) || qobject_cast<QAbstractButton*>(widget))
        widget->setAttribute(Qt::WA_Hover);
}

} // namespace app
