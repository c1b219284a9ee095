/*
 * Draws one tab of the popover's strip by hand. sizeHint measures the icon, the title and the
 * optional count in their own fonts, and paintEvent lays them out on one shared baseline, with the
 * underline along the bottom edge. The setters do nothing unless the value really changes;
 * setCount also asks for a new layout because the count changes the tab's width.
 */
#include "app/Views/Popover/PopoverTabLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

namespace {

QFont titleFont() {
    return Brand::font(Brand::textFace, 14);
}
QFont countFont() {
    return Brand::font(Brand::monoFace, 12);
}

}  // namespace

PopoverTabLabel::PopoverTabLabel(QString title, Icon icon, bool attention, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), attention_(attention) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PopoverTabLabel::setCount(std::optional<int> count) {
    // The count is part of the width, so a new count needs updateGeometry as well as a repaint.
    // For example, a count of 12 adds 6 plus the advance of "12".
    if (count == count_) return;
    count_ = count;
    updateGeometry();
    update();
}

void PopoverTabLabel::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

QColor PopoverTabLabel::color() const {
    if (selected_) return attention_ ? Brand::pumpkin() : Brand::ink();
    return Brand::ink3();
}

QSize PopoverTabLabel::sizeHint() const {
    const QFontMetricsF title(titleFont());
    qreal width = iconSize + spacing + title.horizontalAdvance(text());
    if (count_) width += spacing + QFontMetricsF(countFont()).horizontalAdvance(QString::number(*count_));
    // The row is as tall as the taller of the 13-pixel icon and the title font, plus the 9 gap and
    // the 1.5 underline, rounded up to whole pixels.
    const qreal height = std::max(iconSize, title.height()) + underlineGap + underlineHeight;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void PopoverTabLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = color();
    const QFontMetricsF title(titleFont());
    const qreal rowHeight = std::max(iconSize, title.height());
    // Centres the text's ascent-minus-descent box in the row, so icon, title and count share this
    // baseline whatever the font's metrics.
    const qreal baseline = rowHeight / 2.0 + (title.ascent() - title.descent()) / 2.0;
    // The icon sits on the text's baseline like a capital letter.
    painter.drawPixmap(QPointF(0, baseline - iconSize + 1), tintedImage(icon_, iconSize, colour));
    qreal x = iconSize + spacing;
    painter.setPen(colour);
    painter.setFont(titleFont());
    painter.drawText(QPointF(x, baseline), text());
    x += title.horizontalAdvance(text());
    if (count_) {
        painter.setFont(countFont());
        painter.drawText(QPointF(x + spacing, baseline), QString::number(*count_));
    }
    // The underline runs the full width at the very bottom, so it sits under the gap that sizeHint
    // reserves.
    if (selected_) painter.fillRect(QRectF(0, height() - underlineHeight, width(), underlineHeight), colour);
}

}  // namespace vesk
