/*
 * A small dot whose opacity is driven through its pulse property by a looping animation group. The
 * group starts when the widget is shown and stops when it is hidden.
 */
#include "app/Views/Brand/LiveDot.hpp"

#include <QPainter>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include "app/Views/Brand/Brand.hpp"

namespace vesk {

LiveDot::LiveDot(QWidget* parent) : QWidget(parent), animation_(new QSequentialAnimationGroup(this)) {
    setFixedSize(8, 8);
    auto fade = [this](qreal from, qreal to) {
        // Each step animates this widget's pulse property and is owned by the group, which this
        // widget owns.
        auto* step = new QPropertyAnimation(this, "pulse", animation_);
        step->setStartValue(from);
        step->setEndValue(to);
        step->setDuration(400);
        step->setEasingCurve(QEasingCurve::InOutQuad);
        return step;
    };
    animation_->addPause(400);
    animation_->addAnimation(fade(1.0, 0.3));
    animation_->addPause(400);
    animation_->addAnimation(fade(0.3, 1.0));
    // A loop count of -1 repeats the sequence until it is stopped.
    animation_->setLoopCount(-1);
}

void LiveDot::setPulse(qreal pulse) {
    pulse_ = pulse;
    update();
}

bool LiveDot::isPulsing() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void LiveDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(pulse_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::indigo());
    painter.drawEllipse(QRectF(0, 0, 8, 8));
}

void LiveDot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Resets the opacity first, since a stop can leave it anywhere between 0.3 and 1.
    setPulse(1.0);
    animation_->start();
}

void LiveDot::hideEvent(QHideEvent* event) {
    animation_->stop();
    QWidget::hideEvent(event);
}

}  // namespace vesk
