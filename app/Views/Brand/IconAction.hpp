#pragma once

#include <functional>

#include "app/Views/Brand/HoveringButton.hpp"
#include "app/Views/Brand/Icon.hpp"

namespace vesk {

/// An icon-only button: the icon at 15 points in `Brand::ink()` while the
/// pointer is over it and `Brand::ink2()` otherwise, in a 28 × 24 frame that
/// takes clicks everywhere. `help` is its tooltip and accessible name.
class IconAction : public HoveringButton {
    Q_OBJECT

public:
    IconAction(Icon icon, QString help, std::function<void()> action, QWidget* parent = nullptr);

    Icon actionIcon() const { return icon_; }
    const QString& help() const { return help_; }
    void setActionIcon(Icon icon);
    void setHelp(const QString& help);

    QSize sizeHint() const override { return QSize(28, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon icon_;
    QString help_;
};

}  // namespace vesk
