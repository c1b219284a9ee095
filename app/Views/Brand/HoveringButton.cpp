/*
 * A custom-painted button base that records pointer entry and exit in a flag subclasses read while
 * painting, and routes every click to a replaceable action.
 */
#include "app/Views/Brand/HoveringButton.hpp"

namespace vesk {

HoveringButton::HoveringButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Checked at click time, since setAction can replace the action or leave it empty.
        if (action_) action_();
    });
}

void HoveringButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    // Repaints so subclasses can redraw in their hover look straight away.
    update();
    QAbstractButton::enterEvent(event);
}

void HoveringButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace vesk
