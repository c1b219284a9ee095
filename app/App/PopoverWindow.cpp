/*
 * Places, shows and dismisses the tray popover. frameFor computes a rectangle kept on the screen,
 * and showBelow applies it on the anchor's screen. Losing activation or Escape hides the window,
 * and each non-spontaneous hide emits closed().
 */
#include "app/App/PopoverWindow.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

namespace vesk {

PopoverWindow::PopoverWindow(QWidget* parent)
    : ContentWindow(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, QStringLiteral("Vesk"),
                    contentSize, parent) {
    setObjectName(QStringLiteral("VeskPopover"));
}

QRect PopoverWindow::frameFor(const QRect& anchor, const QRect& available, QSize size) {
    // Example: anchor at x 1000 and 24 wide, window 480 wide, gives x = 1000 + 12 − 240 = 772,
    // with the top just below the anchor's bottom edge.
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    int y = anchor.bottom() + 1;
    // The window flips above only when it overflows below and fits entirely above.
    if (y + size.height() > available.bottom() + 1 && anchor.top() - size.height() >= available.top())
        y = anchor.top() - size.height();
    // The max keeps the upper bound from falling below the lower one when the window is wider or
    // taller than the area, so clamp gets a valid range and pins the window to the left or top
    // edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

void PopoverWindow::showBelow(const QRect& anchor) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // With no screen at all, a content-sized area at the origin stands in for the free area.
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), contentSize);
    setGeometry(frameFor(anchor, available, contentSize));
    show();
    raise();
    activateWindow();
}

bool PopoverWindow::event(QEvent* event) {
    // Focus moved to another window: the popover is transient, so it goes.
    if (event->type() == QEvent::WindowDeactivate && isVisible()) hide();
    return QWidget::event(event);
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only a real hide: a minimised parent would also send one, and this window has none.
    if (!event->spontaneous()) emit closed();
}

}  // namespace vesk
