#include "app/Views/Brand/IconAction.hpp"

#include <QPainter>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

IconAction::IconAction(Icon icon, QString help, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), action_(std::move(action)) {
    setFixedSize(28, 24);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setHelp(help);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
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
    const QPointF origin((width() - size) / 2.0, (height() - size) / 2.0);
    painter.drawPixmap(origin, tintedImage(icon_, size, hovering_ ? Brand::ink() : Brand::ink2()));
}

void IconAction::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconAction::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace vesk
