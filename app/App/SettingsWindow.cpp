/*
 * Builds the titled settings window, centres it on the screen under the pointer, and reports a
 * close by the user through willClose before accepting it.
 */
#include "app/App/SettingsWindow.hpp"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace vesk {

SettingsWindow::SettingsWindow(QWidget* parent)
    : ContentWindow(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                        Qt::WindowMinimizeButtonHint,
                    QString::fromUtf8(title), contentSize, parent) {
    setObjectName(QStringLiteral("VeskSettings"));
}

void SettingsWindow::centre() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // With no screen at all, the window keeps its current position.
    if (!screen) return;
    QRect frame(QPoint(0, 0), contentSize);
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The signal is emitted before the close is accepted, so the delegate can drop the window and
    // schedule its deletion while it still exists.
    emit willClose(this);
    event->accept();
}

}  // namespace vesk
