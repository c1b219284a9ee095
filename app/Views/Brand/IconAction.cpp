/*
 * An icon-only button that keeps its icon and help text and paints the icon centred in a fixed
 * frame, tinted according to hover state.
 */
#include "app/Views/Brand/IconAction.hpp"

#include <QPainter>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

IconAction::IconAction(Icon icon, QString help, std::function<void()> action, QWidget* parent)
    : HoveringButton(std::move(action), parent), icon_(icon) {
    setFixedSize(28, 24);
    setHelp(help);
}

void IconAction::setActionIcon(Icon icon) {
    icon_ = icon;
    update();
}

void IconAction::setHelp(const QString& help) {
    help_ = help;
    setToolTip(help);
    setAccessibleName(help);
}

void IconAction::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    constexpr qreal size = 15;
    // Centres the 15-point icon: in the 28 × 24 frame the origin comes out at (6.5, 4.5).
    const QPointF origin((width() - size) / 2.0, (height() - size) / 2.0);
    painter.drawPixmap(origin, tintedImage(icon_, size, isHovering() ? Brand::ink() : Brand::ink2()));
}

}  // namespace vesk
