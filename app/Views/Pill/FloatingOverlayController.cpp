/*
 * Owns the pill's window and its FloatingOverlayView content, places the window on the screen that
 * shows the target application, and fades it in and out through its window opacity. show and
 * showNotice fill the content, then reveal counts a generation, picks the screen, lays out the
 * window and fades it in. hide fades the window out and only then hides it and clears the content,
 * and only if no newer generation arrived. After a reveal's fade-in, a window that is not exposed
 * is rebuilt around the same content. Only one fade runs at a time.
 */
#include "app/Views/Pill/FloatingOverlayController.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "platform/desktop/Workspace.hpp"

namespace vesk {

namespace {

/// The pill's window: frameless, above everything, never focused, on every
/// desktop (outside the window manager's control on X11), and dragged by its
/// background.
class PillPanel : public QWidget {
public:
    PillPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose, false);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Vesk"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Remembers where in the window the press landed, so dragging keeps that point under the
        // pointer.
        if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - pos();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
    }

private:
    QPoint dragOffset_;
};

std::optional<QRect> xWindowFrame(pid_t pid) {
    // Only X11 window frames are looked up; on other platforms there is no frame and the screen
    // falls back to the one under the mouse.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
    const auto frame = platform::desktop::frontNormalWindowFrame(pid);
    if (!frame) return std::nullopt;
    // The X server counts device pixels; the screens, device-independent ones.
    const qreal ratio = qApp->devicePixelRatio();
    // Divides by the ratio: a frame at x 3840 with ratio 2 lands at 1920. toAlignedRect rounds
    // outward to whole units.
    return QRectF(frame->x / ratio, frame->y / ratio, frame->width / ratio, frame->height / ratio)
        .toAlignedRect();
}

}  // namespace

FloatingOverlayController::FloatingOverlayController() : FloatingOverlayController(Dependencies{}) {}

FloatingOverlayController::FloatingOverlayController(Dependencies dependencies)
    : deps_(std::move(dependencies)) {
    // Empty dependencies get defaults: the X11 window lookup, and translucency everywhere except
    // on X11 without a compositing manager.
    if (!deps_.windowFrame) deps_.windowFrame = xWindowFrame;
    if (!deps_.translucentWindows)
        deps_.translucentWindows = [] {
            return QGuiApplication::platformName() != QStringLiteral("xcb") ||
                   platform::desktop::hasCompositingManager();
        };
    // The content has no parent until makePanel gives it a window, so the destructor deletes it
    // directly if no window was ever built.
    hosting_ = new FloatingOverlayView(deps_.now);
}

FloatingOverlayController::~FloatingOverlayController() {
    // Stopping the fade first keeps it from animating a window that is about to be deleted.
    if (fade_) fade_->stop();
    delete panel_;  // the hosting view with it
    // When the window existed, deleting it also deleted the content and nulled this QPointer, so
    // this delete does nothing.
    delete hosting_;
}

QWidget* FloatingOverlayController::makePanel() {
    auto* panel = new PillPanel();
    // Taking the content into a new window takes it out of the previous one.
    hosting_->setParent(panel);
    // Reparenting hides a widget, so it has to be shown again inside the new window.
    hosting_->show();
    return panel;
}

void FloatingOverlayController::show(const QString& appName, std::optional<pid_t> appPID) {
    if (!panel_) panel_ = makePanel();
    hosting_->present(appName, deps_.now());
    reveal(appPID);
}

void FloatingOverlayController::showNotice(const QString& line) {
    if (!panel_) panel_ = makePanel();
    hosting_->presentNotice(line);
    reveal(std::nullopt);
}

void FloatingOverlayController::reveal(std::optional<pid_t> appPID) {
    // Invalidates the callback of any fade-out still running, so the window stays up.
    ++generation_;
    isShowing_ = true;
    screen_ = screenShowing(appPID);
    layOut(panel_);
    // Starts transparent so the fade-in begins from nothing.
    panel_->setWindowOpacity(0);
    panel_->show();
    panel_->raise();
    fadeIn(panel_, true);
}

void FloatingOverlayController::hide() {
    isShowing_ = false;
    // isShowing_ drops even when there is no visible window to fade.
    if (!panel_ || !panel_->isVisible()) return;
    const uint64_t generation = ++generation_;
    fade(panel_, 0.0, 120, [this, generation] {
        // A newer show or hide has bumped the generation, so this fade-out no longer controls the
        // window.
        if (generation != generation_ || !panel_) return;
        panel_->hide();
        hosting_->clear();
    });
}

void FloatingOverlayController::fade(QWidget* panel, qreal to, int milliseconds,
                                     std::function<void()> finished) {
    if (fade_) fade_->stop();
    auto* animation = new QPropertyAnimation(panel, "windowOpacity", this);
    animation->setDuration(milliseconds);
    // Starts from the current opacity, so a fade that interrupts another continues from where the
    // first one stopped.
    animation->setStartValue(panel->windowOpacity());
    animation->setEndValue(to);
    animation->setEasingCurve(to > 0 ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    // The controller is the context object, so the callback cannot run after the controller is
    // gone.
    connect(animation, &QPropertyAnimation::finished, this, std::move(finished));
    fade_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FloatingOverlayController::fadeIn(QWidget* panel, bool thenCheck) {
    fade(panel, 1.0, 150, [this, thenCheck] {
        if (thenCheck) replaceIfOffScreen();
    });
}

void FloatingOverlayController::layOut(QWidget* panel) {
    const QSize fitting = hosting_->sizeHint();
    panel->resize(fitting + QSize(2 * margin, 2 * margin));
    hosting_->setGeometry(QRect(QPoint(margin, margin), fitting));
    if (!deps_.translucentWindows()) {
        // Nothing composites the transparent corners away: cut them off.
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(QPoint(margin, margin), fitting), fitting.height() / 2.0,
                               fitting.height() / 2.0);
        // The mask's corner radius is half the height, matching the capsule the content paints.
        panel->setMask(QRegion(capsule.toFillPolygon().toPolygon()));
    } else {
        panel->clearMask();
    }
    QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect frame = screen->geometry();
    const QRect visible = screen->availableGeometry();
    // Centred on the whole screen; the lower edge a tenth of the visible
    // height above the bottom of the visible area.
    const int x = frame.x() + frame.width() / 2 - panel->width() / 2;
    // For a screen at 0,0 whose visible area is 1040 high, bottom = 1040 − 104 = 936, so a window
    // 32 high sits at y 904.
    const int bottom = visible.y() + visible.height() - static_cast<int>(0.1 * visible.height()) + margin;
    panel->move(x, bottom - panel->height());
}

int FloatingOverlayController::chooseScreen(const std::optional<QRect>& window, const QList<QRect>& screens,
                                            QPoint mouse) {
    if (window) {
        int best = -1;
        qint64 bestArea = 0;
        for (int i = 0; i < screens.size(); ++i) {
            const QRect part = screens[i].intersected(*window);
            // Areas are computed in 64 bits so that large frames cannot overflow an int.
            const qint64 area = part.isEmpty() ? 0 : qint64(part.width()) * part.height();
            // Strictly greater, so on a tie the earlier screen wins and an empty overlap never
            // counts: a window split 60 to 40 columns between screens 0 and 1 picks screen 0.
            if (area > bestArea) {
                best = i;
                bestArea = area;
            }
        }
        if (best >= 0) return best;
    }
    for (int i = 0; i < screens.size(); ++i)
        if (screens[i].contains(mouse)) return i;
    return -1;
}

QScreen* FloatingOverlayController::screenShowing(std::optional<pid_t> pid) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> frames;
    for (const QScreen* screen : screens)
        frames.append(screen->geometry());
    std::optional<QRect> window;
    // No frame is requested without a PID or without any screens.
    if (pid && !screens.isEmpty()) window = deps_.windowFrame(*pid);
    const int chosen = chooseScreen(window, frames, QCursor::pos());
    return chosen >= 0 ? screens[chosen] : QGuiApplication::primaryScreen();
}

bool FloatingOverlayController::isOnScreen(QWidget* window) {
    // isExposed is false when the window system shows no part of the window, even though the
    // widget reports itself visible.
    return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

void FloatingOverlayController::replaceIfOffScreen() {
    // Does nothing once a hide has come after the fade-in.
    if (!isShowing_ || !panel_) return;
    if (isOnScreen(panel_)) return;
    log_.log(platform::log::LogType::notice, "Pill window wasn't on screen, replaced it");
    QWidget* old = panel_;
    old->hide();
    panel_ = makePanel();
    // Deleted later rather than at once, since this runs from the finished signal of a fade that
    // animated the old window.
    old->deleteLater();
    layOut(panel_);
    panel_->setWindowOpacity(0);
    panel_->show();
    panel_->raise();
    // Passes false so the replacement is not checked again, which keeps a window that never
    // becomes exposed from being rebuilt in a loop.
    fadeIn(panel_, false);
}

}  // namespace vesk
