#pragma once

#include <QAbstractButton>
#include <functional>

namespace vesk {

/// A custom-drawn button that knows whether the pointer is over it and runs
/// an action when clicked; the base of `TextAction` and `IconAction`.
class HoveringButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit HoveringButton(std::function<void()> action, QWidget* parent = nullptr);

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    bool isHovering() const { return hovering_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> action_;
    bool hovering_ = false;
};

}  // namespace vesk
