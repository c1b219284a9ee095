/*
 * A one-pixel-high divider that stretches across whatever width its layout gives it and fills its
 * whole rectangle with the brand rule colour.
 */
#include "app/Views/Brand/Hairline.hpp"

#include <QPainter>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

Hairline::Hairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Brand::rule());
}

}  // namespace vesk
