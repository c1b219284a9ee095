/*
 * Draws the tray capsule at several sizes, gives the tray item's tooltip text, and builds the dark
 * palette from Brand colours that every ContentWindow applies.
 */
#include "app/App/StatusIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

namespace {

QPixmap capsule(int size, bool filled) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // An upright capsule, as tall as the icon's middle three quarters.
    const qreal width = size * 0.42;
    const qreal height = size * 0.78;
    const QRectF body((size - width) / 2, (size - height) / 2, width, height);
    QPainterPath path;
    path.addRoundedRect(body, width / 2, width / 2);
    // The stroke grows with the icon but never goes below 1 px: 16 gives about 1.45 and 64 gives
    // about 5.8.
    const qreal stroke = std::max<qreal>(1.0, size / 11.0);
    const QColor light(236, 236, 240);
    const QColor rim(20, 20, 24, 170);
    // The rim first, a little wider, then the capsule itself over it.
    painter.setPen(QPen(rim, stroke + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // When filled, the rim colour fills the shape first and the light fill is painted over it.
    painter.setBrush(filled ? QBrush(rim) : Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(QPen(light, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(filled ? QBrush(light) : Qt::NoBrush);
    painter.drawPath(path);
    return pixmap;
}

}  // namespace

QIcon statusIcon(bool recording) {
    QIcon icon;
    // One pixmap per size lets the tray pick the nearest one instead of scaling a single image.
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(capsule(size, recording));
    return icon;
}

QString statusDescription(bool recording) {
    return recording ? QStringLiteral("Vesk is listening") : QStringLiteral("Vesk");
}

QPalette darkPalette() {
    QPalette palette;
    const QColor& window = Brand::surface();
    const QColor& text = Brand::ink();
    const QColor& dimmed = Brand::ink3();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    // Input fields are a little darker than the window and buttons lighter, so both stand out from
    // the background.
    palette.setColor(QPalette::Base, window.darker(115));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window.lighter(130));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::Highlight, Brand::pumpkin());
    palette.setColor(QPalette::HighlightedText, window);
    palette.setColor(QPalette::Link, Brand::pumpkin());
    // Disabled text in the three text roles uses the dimmed ink.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dimmed);
    return palette;
}

}  // namespace vesk
