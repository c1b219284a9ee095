#pragma once

#include <QRect>
#include <QSize>

#include "app/App/ContentWindow.hpp"

namespace vesk {

/// The tray item's popover: a frameless tool window, dark, 480 × 620, that
/// holds the popover's view for the application's whole run. It closes when
/// it loses the focus (a click anywhere else) and on Escape; `closed()` says
/// so each time it goes from shown to hidden.
class PopoverWindow : public ContentWindow {
    Q_OBJECT

public:
    static constexpr QSize contentSize{480, 620};

    explicit PopoverWindow(QWidget* parent = nullptr);

    /// Shows the window under `anchor` (the tray item's rectangle, in screen
    /// coordinates; a point-sized rectangle at the pointer when the tray gives
    /// none) and gives it the keyboard focus.
    void showBelow(const QRect& anchor);

    /// Where a window of `size` opens for `anchor` on a screen whose free
    /// area is `available`: centred under the anchor, above it when there is
    /// no room below (trays at the bottom of the screen), kept on the screen.
    static QRect frameFor(const QRect& anchor, const QRect& available, QSize size);

signals:
    void closed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

}  // namespace vesk
