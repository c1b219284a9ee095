#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

#include "app/Views/Pill/FloatingOverlayView.hpp"
#include "platform/log/SystemLogger.hpp"

namespace vesk {

/// The floating recording pill: a small frameless window that stays above
/// every other window, never takes the keyboard focus and floats near the
/// bottom of the screen the user works on while a dictation records. Its
/// content is a `FloatingOverlayView`. Everything runs on the GUI thread.
///
/// The window fades in over 0.15 s and out over 0.12 s through its opacity.
/// Every `show` and every `hide` that starts a fade-out counts a generation;
/// a fade-out only finishes (the window leaves the screen and the content
/// stops its clock) when nothing came since. The window can be dragged until
/// the next `show` places it again.
class FloatingOverlayController : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        FloatingOverlayView::Now now = FloatingOverlayView::Clock::now;
        /// The frame of the front-most normal window of a process, in the
        /// screens' coordinates; the X server's window list by default.
        std::function<std::optional<QRect>(pid_t)> windowFrame;
        /// Whether windows can be translucent (a compositing manager runs on
        /// X11); without, the window is cut to the capsule's shape.
        std::function<bool()> translucentWindows;
    };

    /// The transparent border around the pill inside its window (none here:
    /// the pill draws no shadow of its own).
    static constexpr int margin = 0;

    FloatingOverlayController();
    explicit FloatingOverlayController(Dependencies dependencies);
    ~FloatingOverlayController() override;

    /// Shows or re-shows the pill for this application: the clock restarts
    /// and the screen is chosen again.
    void show(const QString& appName, std::optional<pid_t> appPID);
    /// Shows the pill with one short line in place of the recording (what
    /// became of a press), on the screen under the mouse.
    void showNotice(const QString& line);
    /// Fades the pill out.
    void hide();

    bool isShowing() const { return isShowing_; }
    /// The window, once built (it is kept for the rest of the run).
    QWidget* panel() const { return panel_; }
    FloatingOverlayView& hosting() { return *hosting_; }
    QScreen* screen() const { return screen_; }
    uint64_t generation() const { return generation_; }

    /// Which of `screens` shows a window frame: the one holding the largest
    /// part of it (the earlier on equal parts) when that part is not empty,
    /// else the one under the mouse; -1 when neither (the primary screen).
    static int chooseScreen(const std::optional<QRect>& window, const QList<QRect>& screens, QPoint mouse);

private:
    QWidget* makePanel();
    /// Counts a show, chooses the screen and fades the window in with the content as it is.
    void reveal(std::optional<pid_t> appPID);
    void layOut(QWidget* panel);
    void fadeIn(QWidget* panel, bool thenCheck);
    void replaceIfOffScreen();
    QScreen* screenShowing(std::optional<pid_t> pid) const;
    static bool isOnScreen(QWidget* window);
    void fade(QWidget* panel, qreal to, int milliseconds, std::function<void()> finished);

    Dependencies deps_;
    QPointer<QWidget> panel_;
    QPointer<FloatingOverlayView> hosting_;
    uint64_t generation_ = 0;
    bool isShowing_ = false;
    QPointer<QScreen> screen_;
    QPointer<QPropertyAnimation> fade_;
    platform::log::SystemLogger log_{"com.quietfield.vesk", "pill"};
};

/// The name the application's delegate knows the pill's controller by.
using RecordingPillController = FloatingOverlayController;

}  // namespace vesk
