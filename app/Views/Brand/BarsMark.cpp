/*
 * Draws five rounded bars at fixed fractions of the mark's height. The drawing lives in a static
 * routine that other views call with their own fractions.
 */
#include "app/Views/Brand/BarsMark.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

BarsMark::BarsMark(qreal height, QWidget* parent) : QWidget(parent), height_(height) {
    setFixedSize(sizeHint());
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize BarsMark::sizeHint() const {
    // Width is 23: five bars of 3 plus four gaps of 2.
    return QSize(static_cast<int>(barsWidth), static_cast<int>(std::ceil(height_)));
}

void BarsMark::paintBars(QPainter& painter, qreal left, qreal middleY, qreal height,
                         const std::array<qreal, 5>& fractions) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = Brand::pumpkin();
    fill.setAlphaF(0.8f);
    painter.setBrush(fill);
    for (size_t i = 0; i < fractions.size(); ++i) {
        // Example: height 20 and fraction 0.45 give a 9-tall bar whose top is 4.5 above middleY.
        const qreal barHeight = height * fractions[i];
        painter.drawRoundedRect(
            QRectF(left + static_cast<qreal>(i) * 5.0, middleY - barHeight / 2.0, 3.0, barHeight), 1.0, 1.0);
    }
    // Restoring leaves the caller's pen, brush and hints unchanged.
    painter.restore();
}

void BarsMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBars(painter, 0, height() / 2.0, height_, levels);
}

}  // namespace vesk
