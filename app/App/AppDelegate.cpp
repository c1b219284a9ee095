/*
 * Runs the tray application on the GUI thread. Launch sets up the tray item with its menu and
 * popover, then watches the state and, on the first run, opens the popover after a delay. Each
 * state change is compared with the last answer count and recording flag: a new answer becomes a
 * notice, a switch of the recording flag swaps the icon and hides the pill, and presses held while
 * a start was under way are released. Deferred work goes through `after`, which schedules on the
 * injected clock and returns to the event loop through `onMain`. Both check a weak handle to
 * `self_`, so callbacks that arrive after destruction do nothing.
 */
#include "app/App/AppDelegate.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

#include "app/App/PopoverWindow.hpp"
#include "app/App/SettingsWindow.hpp"
#include "app/App/StatusIcon.hpp"
#include "app/Models/AppState.hpp"
#include "app/Services/Console.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "platform/desktop/UserDefaults.hpp"
#include "platform/sys/HostTime.hpp"

namespace vesk {

namespace {

// Set by the constructor and cleared by the destructor only if it still points at that instance,
// so the most recently constructed delegate is the one returned.
AppDelegate* sharedDelegate = nullptr;

// Converts fractional seconds to the clock's duration; duration_cast truncates toward zero, so
// 0.06 becomes 60 ms on a millisecond or finer clock.
platform::concurrency::Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<platform::concurrency::Clock::Duration>(
        std::chrono::duration<double>(value));
}

}  // namespace

AppDelegate::AppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), self_(std::make_shared<AppDelegate*>(this)) {
    // The fallback reads monotonic nanoseconds, so startReturned can subtract a press time from it
    // directly.
    if (!deps_.hostNow) deps_.hostNow = [] { return platform::sys::monotonicNanoseconds(); };
    sharedDelegate = this;
}

AppDelegate::~AppDelegate() {
    *self_ = nullptr;
    // Nulling `*self_` first makes every weak handle held by a queued or scheduled callback see a
    // dead delegate and skip its block.
    firstLaunchTimer_.cancel();
    if (pendingOverlayShow_) pendingOverlayShow_->cancel();
    if (noticeTimer_) noticeTimer_->cancel();
    if (sharedDelegate == this) sharedDelegate = nullptr;
    // Both windows are held by QPointer, so a window already destroyed yields null here and the
    // delete does nothing.
    delete settingsWindow_.data();
    // The menu is detached from the tray item before it is deleted, so the tray item is not left
    // holding a freed menu.
    if (statusItem_) statusItem_->setContextMenu(nullptr);
    delete statusMenu_;
    delete popover_.data();
}

AppDelegate* AppDelegate::shared() {
    return sharedDelegate;
}

void AppDelegate::onMain(std::function<void()> block) {
    std::weak_ptr<AppDelegate*> weak = self_;
    // The queued connection posts the call to the application object, so `block` runs in a later
    // pass of the event loop and only if the delegate is still alive then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, block = std::move(block)] {
            if (auto self = weak.lock(); self && *self) block();
        },
        Qt::QueuedConnection);
}

platform::concurrency::Timer AppDelegate::after(double delay, std::function<void()> block) {
    std::weak_ptr<AppDelegate*> weak = self_;
    // The clock's callback only forwards to onMain, so `block` always runs on the GUI thread, and
    // the liveness check is repeated there.
    return deps_.clock->scheduleAfter(seconds(delay), [weak, block = std::move(block)]() mutable {
        auto self = weak.lock();
        if (!self || !*self) return;
        (*self)->onMain(std::move(block));
    });
}

bool AppDelegate::hasLaunchedBefore() const {
    // A missing key counts as never launched, so a cleared store opens the popover again.
    return deps_.defaults->boolValue(hasLaunchedBeforeKey).value_or(false);
}

// MARK: - Launch and termination

void AppDelegate::applicationDidFinishLaunching() {
    console::logLine("[Vesk] Launching");
    deps_.registerFonts();
    setupMenuBar();
    // Without a factory there is no pill: showNotice then falls back to the popover, and the
    // delayed show does nothing.
    if (deps_.makeOverlay) overlayController_ = deps_.makeOverlay();

    // The recording flag: the current value first, then each change.
    connect(deps_.observer, &AppStateObserver::changed, this, &AppDelegate::stateChanged);
    // The first call seeds lastRecording_, which starts empty, so the icon is always set once and
    // an idle start also calls hideOverlay.
    stateChanged();

    // Nothing on this system puts an idle application to sleep, so the
    // activity that keeps the shortcut's process awake has no counterpart.
    deps_.launchDictation();

    // The flag is stored at once, so only this launch schedules the popover, 0.5 s later.
    if (!hasLaunchedBefore()) {
        deps_.defaults->setBool(hasLaunchedBeforeKey, true);
        firstLaunchTimer_ = after(firstLaunchPopoverDelay, [this] { showPopover(); });
    }
}

void AppDelegate::applicationWillTerminate() {
    deps_.hotkeys->stop();
}

bool AppDelegate::applicationShouldHandleReopen() {
    showPopover();
    return true;
}

void AppDelegate::stateChanged() {
    // A changed answer count marks a new answer; it is shown only when no recording is running or
    // starting, because the pill then belongs to the recording.
    if (deps_.state->pressAnswerCount() != lastAnswerCount_) {
        lastAnswerCount_ = deps_.state->pressAnswerCount();
        if (!deps_.state->isRecording() && !deps_.state->isStartingRecording())
            showNotice(QString::fromStdString(deps_.state->pressAnswer()));
    }
    const bool recording = deps_.state->isRecording();
    if (lastRecording_ != recording) {
        lastRecording_ = recording;
        setStatusIcon(recording);
        if (!recording) hideOverlay();
    }
    // Starts that were under way have returned once the state no longer starts.
    if (!startsUnderWay_.empty() && !deps_.state->isStartingRecording()) {
        // The list is moved out before the loop, so a start registered while startReturned runs
        // goes into a fresh list instead of the one being walked.
        auto returned = std::move(startsUnderWay_);
        startsUnderWay_.clear();
        for (uint64_t pressedAt : returned)
            startReturned(pressedAt);
    }
}

// MARK: - Recording

void AppDelegate::recordingStarted(uint64_t pressedAt) {
    // While the state is still starting, the press waits until stateChanged sees the start end.
    if (deps_.state->isStartingRecording())
        startsUnderWay_.push_back(pressedAt);
    else
        startReturned(pressedAt);
}

void AppDelegate::startReturned(uint64_t pressedAt) {
    // A start that ended without recording shows no pill.
    if (!deps_.state->isRecording()) return;
    const uint64_t now = deps_.hostNow();
    double delay = overlayDelay;
    // Example: press at 1 000 000 000 ns, now 1 020 000 000 ns, so 0.02 s has passed and the delay
    // is 0.04 s; after 0.1 s the max gives 0. A press time at or after `now` keeps the full 0.06
    // s.
    if (pressedAt < now) delay = std::max(0.0, overlayDelay - double(now - pressedAt) / 1e9);
    showOverlay(delay);
}

// MARK: - The recording pill

void AppDelegate::showOverlay(double delay) {
    if (pendingOverlayShow_) pendingOverlayShow_->cancel();
    // A recording takes the pill over from a notice.
    if (noticeTimer_) noticeTimer_->cancel();
    noticeTimer_.reset();
    // Recording is checked again when the timer fires, because it may have ended during the delay.
    pendingOverlayShow_ = after(delay, [this] {
        AppState& state = *deps_.state;
        if (!state.isRecording() || !overlayController_) return;
        const auto& target = state.targetApp();
        const QString name = target ? QString::fromStdString(target->name) : QString();
        // The state keeps the application's name only; the pill finds the focused window's screen itself.
        overlayController_->show(name, std::nullopt);
    });
}

void AppDelegate::hideOverlay() {
    if (pendingOverlayShow_) pendingOverlayShow_->cancel();
    pendingOverlayShow_.reset();
    // A notice stays for its few seconds.
    if (noticeTimer_) return;
    if (overlayController_) overlayController_->hide();
}

void AppDelegate::showNotice(const QString& line) {
    if (line.isEmpty()) return;
    if (!overlayController_) {
        // Without a pill the popover says it (its panel shows the state's message).
        showPopover();
        return;
    }
    if (pendingOverlayShow_) pendingOverlayShow_->cancel();
    pendingOverlayShow_.reset();
    if (noticeTimer_) noticeTimer_->cancel();
    overlayController_->showNotice(line);
    // Each notice gets a new number; if an older notice's timer still fires, the numbers differ
    // and it leaves the pill alone.
    const uint64_t notice = ++noticeGeneration_;
    noticeTimer_ = after(noticeSeconds, [this, notice] {
        // An empty noticeTimer_ means a recording has taken the pill over since.
        if (notice != noticeGeneration_ || !noticeTimer_) return;
        noticeTimer_.reset();
        AppState& state = *deps_.state;
        if (state.isRecording() || state.isStartingRecording()) return;
        if (overlayController_) overlayController_->hide();
    });
}

// MARK: - Status item and popover

void AppDelegate::setupMenuBar() {
    // The tray item is a child of the delegate, but the menu has no parent, so the destructor
    // deletes it explicitly.
    statusItem_ = new QSystemTrayIcon(this);
    setStatusIcon(false);
    // A right click opens what the popover's menus offer, as tray items on this desktop do.
    statusMenu_ = new QMenu();
    connect(statusMenu_->addAction(QStringLiteral("Settings")), &QAction::triggered, this,
            &AppDelegate::showSettingsWindow);
    statusMenu_->addSeparator();
    connect(statusMenu_->addAction(QStringLiteral("Quit Vesk")), &QAction::triggered, this, [this] {
        if (deps_.quit)
            deps_.quit();
        else
            QCoreApplication::quit();
    });
    statusItem_->setContextMenu(statusMenu_);
    // Only a left click or a double click toggles the popover; the context-menu click goes to the
    // menu.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            statusButtonClicked();
    });
    statusItem_->show();

    popover_ = new PopoverWindow();
    if (deps_.makePopoverContent) popover_->setContent(deps_.makePopoverContent(popover_));
    connect(popover_, &PopoverWindow::closed, this, &AppDelegate::popoverDidClose);
}

void AppDelegate::setStatusIcon(bool recording) {
    recordingIcon_ = recording;
    if (!statusItem_) return;
    statusItem_->setIcon(statusIcon(recording));
    statusItem_->setToolTip(statusDescription(recording));
}

bool AppDelegate::isPopoverShown() const {
    return popover_ && popover_->isVisible();
}

void AppDelegate::statusButtonClicked() {
    togglePopover();
}

void AppDelegate::togglePopover() {
    if (!statusItem_ || !popover_) return;
    if (isPopoverShown()) {
        popover_->hide();
        return;
    }
    // The click that took the focus from the popover (and so closed it) does not open it again.
    if (lastPopoverCloseTime_ && deps_.clock->now() - *lastPopoverCloseTime_ < seconds(reopenGuard)) return;
    showPopover();
}

void AppDelegate::showPopover() {
    if (!statusItem_ || !popover_ || isPopoverShown()) return;
    QRect anchor = statusItem_->geometry();
    if (!anchor.isValid() || anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    popover_->showBelow(anchor);
}

void AppDelegate::popoverDidClose() {
    // Closing the popover ends any shortcut capture it had started.
    deps_.state->cancelHotkeyCapture();
    lastPopoverCloseTime_ = deps_.clock->now();
}

// MARK: - Settings window

void AppDelegate::showSettingsWindow() {
    if (isPopoverShown()) popover_->hide();
    if (!settingsWindow_) {
        auto* window = new SettingsWindow();
        if (deps_.makeSettingsContent) window->setContent(deps_.makeSettingsContent(window));
        window->centre();
        connect(window, &SettingsWindow::willClose, this, &AppDelegate::settingsWindowWillClose);
        settingsWindow_ = window;
    }
    // showNormal restores a minimised window, and raise and activateWindow bring it to the front
    // with the focus.
    settingsWindow_->show();
    settingsWindow_->showNormal();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void AppDelegate::settingsWindowWillClose(SettingsWindow* window) {
    // A close from a window that is no longer the current one is ignored.
    if (window != settingsWindow_) return;
    deps_.state->cancelHotkeyCapture();
    settingsWindow_ = nullptr;
    // The signal comes from inside the window's closeEvent, so the window is deleted later, after
    // that handler has returned.
    window->deleteLater();
}

}  // namespace vesk
