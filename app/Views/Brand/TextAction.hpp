#pragma once

#include <functional>
#include <optional>

#include "app/Views/Brand/HoveringButton.hpp"
#include "app/Views/Brand/Icon.hpp"

namespace vesk {

/// A text button with an optional leading icon, in the text face at `size`
/// points and in `color`; underlined (in the colour at 0.6) while the pointer
/// is over it and it is enabled; drawn at 0.4 opacity while disabled. The
/// whole rectangle takes clicks.
class TextAction : public HoveringButton {
    Q_OBJECT

public:
    TextAction(QString title, std::optional<Icon> icon, QColor color, qreal size,
               std::function<void()> action, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setActionIcon(std::optional<Icon> icon);
    void setColor(const QColor& color);
    const QColor& color() const { return color_; }
    /// What the paint shows: the opacity and whether the title is underlined.
    qreal drawnOpacity() const { return isEnabled() ? 1.0 : 0.4; }
    bool isUnderlined() const { return isHovering() && isEnabled(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr qreal spacing = 5;

    std::optional<Icon> icon_;
    QColor color_;
    qreal size_;
};

}  // namespace vesk
