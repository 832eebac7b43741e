// Draws the player's skin (252 x 132) and its icons (16 to 256 pixels square) into a folder:
// the icons as PNG files for the desktop, and the skin with the window's two icon sizes as
// a C++ source of pixels (skinpictures.cpp) that the program is built with.
// Usage: quorvel_skingen OUTPUT_FOLDER
// The rectangles below are the places of the window's controls, in pixels.

#include "app/skin/skincolors.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

const QColor kCaption(0xe4, 0xea, 0xf2);

struct Pill {
    QRectF rect;
    const char* caption;
    bool danger;
};

// Under the click areas Image5, Image4, Image3, Image2, Image1, Image6.
const Pill kPills[] = {
    {{8, 88, 41, 17}, "Play", false},     {{56, 88, 33, 17}, "Stop", false},
    {{104, 88, 33, 17}, "Random", false}, {{152, 88, 25, 17}, "Pause", false},
    {{192, 88, 25, 17}, "adv", false},    {{224, 88, 25, 17}, "exit", true},
};

QFont captionFont(int pixelSize, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStretch(QFont::SemiCondensed);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// A fixed pseudo-random sequence, so every build draws the same grain.
quint32 grain(quint32& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

void drawBody(QPainter& p, const QRectF& r) {
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0.0, QColor(0x47, 0x50, 0x5e));
    body.setColorAt(0.18, QColor(0x33, 0x3a, 0x46));
    body.setColorAt(0.75, QColor(0x23, 0x28, 0x31));
    body.setColorAt(1.0, QColor(0x17, 0x1a, 0x20));
    p.fillRect(r, body);

    // Brushed-metal grain: faint horizontal streaks.
    quint32 state = 0x51f3u;
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width();) {
            const int len = 6 + grain(state) % 30;
            const int alpha = grain(state) % 14;
            const bool light = grain(state) & 1;
            p.fillRect(QRectF(x, y, len, 1),
                       light ? QColor(255, 255, 255, alpha) : QColor(0, 0, 0, alpha + 4));
            x += len;
        }
    }

    // Bevel: light top and left, dark bottom and right.
    p.setPen(QColor(0x0a, 0x0c, 0x10));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(QColor(255, 255, 255, 70));
    p.drawLine(QPointF(1.5, 1.5), QPointF(r.width() - 2, 1.5));
    p.drawLine(QPointF(1.5, 1.5), QPointF(1.5, r.height() - 3));
    p.setPen(QColor(0, 0, 0, 110));
    p.drawLine(QPointF(2, r.height() - 2.5), QPointF(r.width() - 2, r.height() - 2.5));
    p.drawLine(QPointF(r.width() - 2.5, 2), QPointF(r.width() - 2.5, r.height() - 2));
}

// A sunken groove that holds a caption or a control.
void drawGroove(QPainter& p, const QRectF& r, qreal radius) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0x12, 0x15, 0x1a));
    g.setColorAt(1, QColor(0x22, 0x27, 0x2f));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 38));
    p.drawRoundedRect(r.translated(0, 1), radius, radius);
    p.setBrush(g);
    p.setPen(QPen(QColor(0x08, 0x0a, 0x0d), 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void drawText(QPainter& p, const QRectF& r, const QString& text, const QFont& font,
              const QColor& color, Qt::Alignment align) {
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 170));
    p.drawText(r.translated(0, 1), align, text);
    p.setPen(color);
    p.drawText(r, align, text);
}

void drawTopRow(QPainter& p) {
    // "Mp3 Playlist" bar.
    const QRectF playlist(6, 5, 112, 15);
    drawGroove(p, playlist, 7.5);
    p.setPen(Qt::NoPen);
    QRadialGradient led(QPointF(14.5, 12.5), 4);
    led.setColorAt(0, QColor(0xd8, 0xf4, 0xff));
    led.setColorAt(0.45, app::kSkinAccent);
    led.setColorAt(
        1, QColor(app::kSkinAccent.red(), app::kSkinAccent.green(), app::kSkinAccent.blue(), 0));
    p.setBrush(led);
    p.drawEllipse(QPointF(14.5, 12.5), 4, 4);
    drawText(p, playlist.adjusted(22, 0, 0, 0), QStringLiteral("Mp3 Playlist"),
             captionFont(9, true), app::kSkinAccent.lighter(115), Qt::AlignLeft | Qt::AlignVCenter);

    // "Total Mp3's" bar running into the count field.
    const QRectF total(128, 8, 76, 15);
    drawGroove(p, total, 7.5);
    drawText(p, total.adjusted(8, 0, -6, 0), QStringLiteral("Total Mp3's"), captionFont(8, false),
             kCaption, Qt::AlignLeft | Qt::AlignVCenter);

    // Knob, top right.
    const QPointF c(240.5, 13.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(c + QPointF(0, 1), 7.5, 7.5);
    QRadialGradient knob(c - QPointF(2.5, 3), 10);
    knob.setColorAt(0, QColor(0xc8, 0xcf, 0xd8));
    knob.setColorAt(0.55, QColor(0x6b, 0x75, 0x84));
    knob.setColorAt(1, QColor(0x2a, 0x30, 0x3a));
    p.setBrush(knob);
    p.setPen(QPen(QColor(0x0a, 0x0c, 0x10), 1));
    p.drawEllipse(c, 7, 7);
    p.setPen(QPen(app::kSkinAccent, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(2.2, -2.2), c + QPointF(4.4, -4.4));
}

void drawListPanel(QPainter& p) {
    // The song list covers (8, 24) to (233, 82); this is the frame around it.
    const QRectF outer(4.5, 20.5, 233, 66);
    p.setPen(QPen(QColor(255, 255, 255, 45), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer.translated(0, 1), 4, 4);
    p.setPen(QPen(QColor(0x08, 0x0a, 0x0d), 1));
    p.setBrush(QColor(0x05, 0x06, 0x08));
    p.drawRoundedRect(outer, 4, 4);
    p.setPen(QPen(
        QColor(app::kSkinAccent.red(), app::kSkinAccent.green(), app::kSkinAccent.blue(), 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6.5, 22.5, 229, 62), 3, 3);
}

void drawCountField(QPainter& p) {
    // Label3 stands here with the toolkit's dark text: a pale display suits it.
    const QRectF r(200, 8, 25, 17);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 3, 3);
    QLinearGradient lcd(r.topLeft(), r.bottomLeft());
    lcd.setColorAt(0, QColor(0xd6, 0xee, 0xf8));
    lcd.setColorAt(1, QColor(0x9c, 0xc6, 0xd8));
    p.setBrush(lcd);
    p.drawRoundedRect(r, 2.5, 2.5);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRoundedRect(QRectF(r.left() + 1, r.top() + 1, r.width() - 2, 6), 2, 2);
}

void drawPill(QPainter& p, const Pill& pill, const QFont& font) {
    const QRectF r = pill.rect;
    const qreal radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRoundedRect(r.translated(0, 1), radius, radius);

    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (pill.danger) {
        g.setColorAt(0, QColor(0xb0, 0x4a, 0x4a));
        g.setColorAt(0.5, QColor(0x7a, 0x24, 0x26));
        g.setColorAt(1, QColor(0x4a, 0x12, 0x14));
    } else {
        g.setColorAt(0, QColor(0x6e, 0x79, 0x8a));
        g.setColorAt(0.5, QColor(0x3a, 0x42, 0x4f));
        g.setColorAt(1, QColor(0x1f, 0x24, 0x2c));
    }
    p.setBrush(g);
    p.setPen(QPen(QColor(0x07, 0x08, 0x0b), 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    // Gloss on the upper half.
    QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 95));
    gloss.setColorAt(1, QColor(255, 255, 255, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    const QRectF top(r.left() + 2, r.top() + 1.5, r.width() - 4, r.height() / 2 - 1);
    p.drawRoundedRect(top, top.height() / 2, top.height() / 2);

    drawText(p, r.adjusted(0, 0, 0, -0.5), QString::fromLatin1(pill.caption), font, kCaption,
             Qt::AlignCenter);
}

void drawRoundButton(QPainter& p, const QPointF& c, const QString& sign) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(c + QPointF(0, 1), 6.5, 6.5);
    QRadialGradient g(c - QPointF(2, 2.5), 9);
    g.setColorAt(0, QColor(0x8c, 0x96, 0xa5));
    g.setColorAt(1, QColor(0x26, 0x2b, 0x34));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x07, 0x08, 0x0b), 1));
    p.drawEllipse(c, 6, 6);
    p.setPen(QPen(kCaption, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-2.5, 0), c + QPointF(2.5, 0));
    if (sign == QLatin1String("+"))
        p.drawLine(c + QPointF(0, -2.5), c + QPointF(0, 2.5));
}

void drawBottomBar(QPainter& p) {
    const QRectF bar(5, 109, 242, 18);
    drawGroove(p, bar, 9);
    drawRoundButton(p, QPointF(15.5, 118), QStringLiteral("-"));
    drawRoundButton(p, QPointF(31.5, 118), QStringLiteral("+"));

    QFont mark = captionFont(8, true);
    mark.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
    drawText(p, QRectF(44, 109, 124, 18), QStringLiteral("QUORVEL"), mark, QColor(0x8a, 0x96, 0xa8),
             Qt::AlignCenter);

    drawText(p, QRectF(160, 109, 53, 18), QStringLiteral("Mute -"), captionFont(8, false), kCaption,
             Qt::AlignRight | Qt::AlignVCenter);

    // Socket of the mute box at (216, 112, 9, 13).
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(QRectF(214.5, 112.5, 12, 12), 2, 2);
}

// The skin at `scale` device pixels to the window's pixel (2 for a screen scaled to 200%):
// the same drawing with more pixels, not the small picture blown up.
QImage drawSkin(int scale) {
    QImage img(252 * scale, 132 * scale, QImage::Format_RGB32);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawBody(p, QRectF(0, 0, 252, 131));
    drawTopRow(p);
    drawListPanel(p);
    drawCountField(p);

    // One caption size for all six, the largest that fits the narrowest pill.
    int size = 10;
    for (; size > 6; --size) {
        const QFontMetricsF fm(captionFont(size, true));
        bool fits = true;
        for (const Pill& pill : kPills)
            fits = fits &&
                   fm.horizontalAdvance(QString::fromLatin1(pill.caption)) <= pill.rect.width() - 3;
        if (fits)
            break;
    }
    const QFont font = captionFont(size, true);
    for (const Pill& pill : kPills)
        drawPill(p, pill, font);
    drawBottomBar(p);
    return img;
}

QImage drawIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    QLinearGradient g(0, 0, 0, 32);
    g.setColorAt(0, QColor(0x52, 0x5c, 0x6b));
    g.setColorAt(1, QColor(0x17, 0x1a, 0x20));
    p.setPen(QPen(QColor(0x07, 0x08, 0x0b), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(3, 2.5, 26, 12), 6, 6);

    // Two beamed eighth notes.
    QPainterPath note;
    note.addEllipse(QPointF(10.5, 22.5), 4.2, 3.3);
    note.addEllipse(QPointF(21.5, 19.5), 4.2, 3.3);
    note.addRect(QRectF(12.6, 8.5, 2.4, 14));
    note.addRect(QRectF(23.6, 5.5, 2.4, 14));
    QPainterPath beam;
    beam.moveTo(12.6, 8.5);
    beam.lineTo(26, 5.5);
    beam.lineTo(26, 9.5);
    beam.lineTo(12.6, 12.5);
    beam.closeSubpath();
    note.addPath(beam);
    note.setFillRule(Qt::WindingFill);
    p.setBrush(
        QColor(app::kSkinAccent.red(), app::kSkinAccent.green(), app::kSkinAccent.blue(), 90));
    p.drawPath(note.translated(0, 0.8));
    QLinearGradient ng(0, 5, 0, 26);
    ng.setColorAt(0, QColor(0xe4, 0xf7, 0xff));
    ng.setColorAt(1, app::kSkinAccent);
    p.setBrush(ng);
    p.drawPath(note);
    return img;
}

struct Named {
    const char* name;
    QImage image;
};

// The pictures as arrays of premultiplied ARGB pixels (app/skinpictures.h), written whole
// or not at all, so that a failed run leaves no half source behind.
bool writePictures(const QString& path, const std::initializer_list<Named>& pictures) {
    QByteArray text = "// Drawn by quorvel_skingen at build time: do not edit.\n"
                      "#include \"app/skinpictures.h\"\n\n"
                      "namespace app {\nnamespace {\n";
    for (const Named& picture : pictures) {
        const QImage image = picture.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        text += QByteArray("alignas(16) const std::uint32_t ") + picture.name + "Pixels[] = {";
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                text += ((x % 8) ? " 0x" : "\n    0x") + QByteArray::number(row[x], 16) + 'u' + ',';
        }
        text += "\n};\n";
    }
    text += "} // namespace\n\n";
    for (const Named& picture : pictures)
        text += QByteArray("const SkinPicture ") + picture.name + "{" + picture.name + "Pixels, " +
                QByteArray::number(picture.image.width()) + ", " +
                QByteArray::number(picture.image.height()) + "};\n";
    text += "\n} // namespace app\n";
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
        return false;
    file.close();
    QFile::remove(path);
    return file.rename(path);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // 32 and 16 are also the window's icon; all five are the desktop's icon for the launcher.
    bool ok = true;
    for (const int size : {16, 32, 48, 128, 256})
        ok = ok && drawIcon(size).save(out.filePath(QStringLiteral("icon%1.png").arg(size)));
    ok = ok && writePictures(
                   out.filePath(QStringLiteral("skinpictures.cpp")),
                   {{"kSkin", drawSkin(1)},
                    {"kSkin2x", drawSkin(2)},
                    {"kIcon32", drawIcon(32)},
                    {"kIcon16", drawIcon(16)}});
    if (!ok) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
