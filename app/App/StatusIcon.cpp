#include "app/App/StatusIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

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
    const qreal stroke = std::max<qreal>(1.0, size / 11.0);
    const QColor light(236, 236, 240);
    const QColor rim(20, 20, 24, 170);
    // The rim first, a little wider, then the capsule itself over it.
    painter.setPen(QPen(rim, stroke + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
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
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(capsule(size, recording));
    return icon;
}

QString statusDescription(bool recording) {
    return recording ? QStringLiteral("Vesk is listening") : QStringLiteral("Vesk");
}

QPalette darkPalette() {
    QPalette palette;
    const QColor window(28, 28, 30);
    const QColor base(22, 22, 24);
    const QColor text(236, 236, 240);
    const QColor dimmed(142, 142, 147);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(44, 44, 46));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::Highlight, QColor(90, 90, 96));
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    return palette;
}

}  // namespace vesk
