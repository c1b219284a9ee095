/*
 * A text button with an optional leading icon that sizes itself from font metrics and paints the
 * icon, the text and a hover underline in one colour. Changing the title or the icon updates the
 * geometry because both change the size hint; changing the colour only repaints.
 */
#include "app/Views/Brand/TextAction.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

TextAction::TextAction(QString title, std::optional<Icon> icon, QColor color, qreal size,
                       std::function<void()> action, QWidget* parent)
    : HoveringButton(std::move(action), parent), icon_(icon), color_(std::move(color)), size_(size) {
    setText(title);
    setFont(Brand::font(Brand::textFace, size_));
    setAccessibleName(title);
}

void TextAction::setTitle(const QString& title) {
    // Skips the relayout and repaint when the title is unchanged.
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

void TextAction::setActionIcon(std::optional<Icon> icon) {
    icon_ = icon;
    updateGeometry();
    update();
}

void TextAction::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize TextAction::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal width = metrics.horizontalAdvance(text());
    qreal height = metrics.height();
    if (icon_) {
        // The icon is size points square and sits spacing points before the text: a 40.3-wide
        // title at size 13 gives 40.3 + 13 + 5 = 58.3, rounded up to 59.
        width += size_ + spacing;
        height = std::max(height, size_);
    }
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)) + 1);
}

void TextAction::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const QFontMetricsF metrics(font());
    qreal x = 0;
    const qreal middle = height() / 2.0;
    if (icon_) {
        painter.drawPixmap(QPointF(0, middle - size_ / 2.0), tintedImage(*icon_, size_, color_));
        x += size_ + spacing;
    }
    // Places the baseline so that the text's span from ascent to descent is centred on the
    // widget's middle.
    const qreal baseline = middle + (metrics.ascent() - metrics.descent()) / 2.0;
    painter.setFont(font());
    painter.setPen(color_);
    painter.drawText(QPointF(x, baseline), text());
    if (isUnderlined()) {
        QColor line = color_;
        line.setAlphaF(line.alphaF() * 0.6f);
        // The underline sits at least one pixel below the baseline and is at least one pixel
        // thick.
        const qreal y = baseline + std::max<qreal>(1.0, metrics.underlinePos());
        painter.setPen(QPen(line, std::max<qreal>(1.0, metrics.lineWidth())));
        painter.drawLine(QPointF(x, y), QPointF(x + metrics.horizontalAdvance(text()), y));
    }
}

}  // namespace vesk
