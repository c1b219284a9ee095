#pragma once

#include <QAbstractButton>
#include <optional>

#include "app/Views/Brand/Icon.hpp"

namespace vesk {

/// One tab of the popover's tab strip: the icon at 13, the title in the text
/// face at 14 and an optional count in the mono face at 12, over a 1.5 high
/// underline that shows while the tab is selected. Its colour is the accent
/// when selected and marked for attention, `ink` when selected, else `ink3`.
class PopoverTabLabel : public QAbstractButton {
    Q_OBJECT

public:
    PopoverTabLabel(QString title, Icon icon, bool attention, QWidget* parent = nullptr);

    void setCount(std::optional<int> count);
    std::optional<int> count() const { return count_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr qreal iconSize = 13;
    static constexpr qreal spacing = 6;
    static constexpr qreal underlineGap = 9;
    static constexpr qreal underlineHeight = 1.5;

    Icon icon_;
    bool attention_;
    bool selected_ = false;
    std::optional<int> count_;
};

}  // namespace vesk
