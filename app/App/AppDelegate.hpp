#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/App/PopoverWindow.hpp"
#include "app/App/SettingsWindow.hpp"
#include "platform/concurrency/Clock.hpp"

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace platform::desktop {
class UserDefaults;
}

namespace vesk {

class AppState;
class AppStateObserver;
class GlobalHotkeyManager;

/// The recording pill as the delegate drives it.
class OverlayController {
public:
    virtual ~OverlayController() = default;
    /// Shows the pill for the application that had the focus at the press.
    virtual void show(const QString& appName, std::optional<int64_t> appPID) = 0;
    /// Shows one short line instead of the recording: what became of a press.
    virtual void showNotice(const QString& line) = 0;
    virtual void hide() = 0;
};

/// Brings the application up in its order (typefaces, tray item and popover,
/// pill, the dictation's own launch: shortcut listener, model load,
/// microphone), decides when the recording pill shows and hides (and when it
/// shows for a few seconds the line that answers a press that could not
/// record, or a dictation that failed), swaps the
/// tray icon while recording, and owns the tray item, the popover window and
/// the settings window. The shortcut's press, release and cancel reach the
/// state through the dictation's wiring (AppEnvironment), which tells the
/// delegate when a press starts a recording. Everything runs on the GUI
/// thread; timers go through the injected clock and come back to the GUI
/// thread through the event loop.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    static constexpr double firstLaunchPopoverDelay = 0.5;
    static constexpr double overlayDelay = 0.06;
    static constexpr double reopenGuard = 0.3;
    /// How long the pill shows the answer to a press that could not record.
    static constexpr double noticeSeconds = 4.0;
    static constexpr const char* hasLaunchedBeforeKey = "hasLaunchedBefore";

    struct Dependencies {
        AppState* state = nullptr;
        AppStateObserver* observer = nullptr;
        GlobalHotkeyManager* hotkeys = nullptr;
        platform::desktop::UserDefaults* defaults = nullptr;
        platform::concurrency::Clock* clock = &platform::concurrency::Clock::system();
        /// Host time in ticks (nanoseconds), the clock of the press and release times.
        std::function<uint64_t()> hostNow;
        /// Registers the interface's typefaces (before any view is built).
        std::function<void()> registerFonts = [] {};
        /// The dictation's launch: connects the shortcut listener (or waits for
        /// the permission), starts loading the speech model without waiting
        /// for it, and prepares the microphone.
        std::function<void()> launchDictation = [] {};
        std::function<std::unique_ptr<OverlayController>()> makeOverlay;
        /// The popover's and the settings window's contents, built with the
        /// window as their parent.
        std::function<QWidget*(QWidget* parent)> makePopoverContent;
        std::function<QWidget*(QWidget* parent)> makeSettingsContent;
        /// The tray menu's "Quit Vesk"; quits the application when unset.
        std::function<void()> quit;
    };

    explicit AppDelegate(Dependencies dependencies, QObject* parent = nullptr);
    ~AppDelegate() override;

    /// The delegate of the running application, if any (for the views'
    /// settings buttons).
    static AppDelegate* shared();

    /// The launch sequence, once the event loop is about to run.
    void applicationDidFinishLaunching();
    /// Stops the shortcut listener.
    void applicationWillTerminate();
    /// A second launch of the application: opens the popover.
    bool applicationShouldHandleReopen();

    void togglePopover();
    void showSettingsWindow();
    /// A click on the status item, as its click monitor sees it.
    void statusButtonClicked();

    // What the windows and tests look at.
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    /// The tray item's right-click menu: "Settings" and "Quit Vesk".
    QMenu* statusMenu() const { return statusMenu_; }
    PopoverWindow* popover() const { return popover_; }
    SettingsWindow* settingsWindow() const { return settingsWindow_; }
    bool isPopoverShown() const;
    bool isShowingRecordingIcon() const { return recordingIcon_; }
    bool hasPendingOverlayShow() const { return pendingOverlayShow_.has_value(); }
    /// The pill shows the answer to a press (until `noticeSeconds` have passed).
    bool isShowingNotice() const { return noticeTimer_.has_value(); }

    /// A press has started a recording, or is starting one: once the start
    /// has returned with the state recording, the pill is shown 0.06 s after
    /// the press (at once when the start took longer).
    void recordingStarted(uint64_t pressedAt);

private:
    using TimePoint = platform::concurrency::Clock::TimePoint;

    void setupMenuBar();
    void setStatusIcon(bool recording);
    void showPopover();
    void popoverDidClose();
    void settingsWindowWillClose(SettingsWindow* window);
    void startReturned(uint64_t pressedAt);
    void showOverlay(double after);
    void hideOverlay();
    /// Shows the state's answer to a press for a few seconds: on the pill, or
    /// in the popover when there is no pill.
    void showNotice(const QString& line);
    void stateChanged();
    /// Runs `block` on the GUI thread after `seconds` on the clock, unless
    /// the returned timer is cancelled or this delegate is gone.
    platform::concurrency::Timer after(double seconds, std::function<void()> block);
    /// Runs `block` on the GUI thread in a later pass of the event loop.
    void onMain(std::function<void()> block);
    bool hasLaunchedBefore() const;

    Dependencies deps_;
    QSystemTrayIcon* statusItem_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    QPointer<PopoverWindow> popover_;
    QPointer<SettingsWindow> settingsWindow_;
    std::unique_ptr<OverlayController> overlayController_;
    std::optional<TimePoint> lastPopoverCloseTime_;
    std::optional<platform::concurrency::Timer> pendingOverlayShow_;
    std::optional<platform::concurrency::Timer> noticeTimer_;
    uint64_t lastAnswerCount_ = 0;
    /// Counts notices, so that only the last one's timer hides the pill.
    uint64_t noticeGeneration_ = 0;
    platform::concurrency::Timer firstLaunchTimer_;
    /// Presses whose start is under way, waiting for it to return.
    std::vector<uint64_t> startsUnderWay_;
    std::optional<bool> lastRecording_;
    bool recordingIcon_ = false;
    std::shared_ptr<AppDelegate*> self_;
};

}  // namespace vesk
