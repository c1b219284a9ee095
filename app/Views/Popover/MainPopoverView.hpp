#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/Views/Popover/PopoverHero.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"
#include "platform/desktop/SessionInput.hpp"

class QLabel;
class QMenu;
class QStackedWidget;

namespace vesk {

class AppStateObserver;
class FailedRecordingsList;
class HistoryList;
class HistorySearchField;
class IconAction;
class PopoverFooter;
class PopoverTabLabel;
class ShortcutsList;
class SoundEffectsService;
class Updater;

/// The tray popover's content, 480 × 620: a header (the brand mark, the
/// product name, the sound toggle, the recordings folder, the settings and
/// the More menu), the hero (what is missing or happening), the tab strip
/// (History, Failed while there are failed recordings, Shortcuts, and the
/// history search), the current tab's list and the footer.
///
/// It is built once and kept while the popover closes and opens again, so
/// the selected tab and the search survive. On each appearance it checks the
/// permissions it last saw missing and polls them every second until both
/// are granted or it disappears; it also refreshes the microphone list.
class MainPopoverView : public QWidget {
    Q_OBJECT

public:
    using Tab = PopoverViewState::Tab;

    struct Dependencies {
        /// The sound cues whose switch the header shows; no switch without.
        SoundEffectsService* soundEffects = nullptr;
        /// Opens the settings window (the tray's owner); nothing when unset.
        std::function<void()> showSettingsWindow;
        /// "Quit Vesk"; quits the application when unset.
        std::function<void()> quit;
        /// Shows a folder in the file manager; the desktop's handler when unset.
        std::function<void(const std::filesystem::path&)> openFolder;
        /// Loads the speech model again after a failed load, off the GUI
        /// thread ("Download it again"): an interrupted download resumes.
        std::function<void()> downloadModelAgain;
        /// Whether the microphone may be used; the transcription service's
        /// check when unset (true without a service).
        std::function<bool()> microphoneAuthorized;
        /// Why the microphone cannot be used, as the microphone row then says
        /// it; the transcription service's sentence when unset.
        std::function<std::string()> microphoneProblem;
        /// Opens the desktop's sound settings; false when none is installed.
        /// The footer's opener when unset.
        std::function<bool()> openMicrophoneSettings;
        /// Whether the shortcut listener and the paste may use the session's
        /// input; the session backend's check when unset.
        std::function<platform::desktop::AccessibilityStatus()> accessibilityStatus;
        /// The model as the hero shows it; the transcription service's when unset.
        std::function<ModelStatus()> modelStatus;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    static constexpr int width = 480;
    static constexpr int height = 620;

    MainPopoverView(AppStateObserver& observer, Updater* updater, QWidget* parent = nullptr);
    MainPopoverView(AppStateObserver& observer, Updater* updater, QWidget* parent, Dependencies dependencies);
    ~MainPopoverView() override;

    PopoverViewStateObject& viewState() { return viewState_; }
    /// `tab`, unless it is the failed tab with no failed recordings (then history).
    Tab currentTab() const;

    /// Reads the permissions again; when both are granted, the poll stops.
    void checkPermissions();
    /// (Re)starts the poll that checks the permissions every second.
    void startPermissionPolling();
    bool isPollingPermissions() const { return permissionCheckTimer_.isActive(); }

    /// "Allow" of the microphone row: counts access granted when the
    /// microphone opens now; otherwise opens the desktop's sound settings,
    /// or the row says what to check when there are none.
    void openMicrophoneSettings();
    /// "Allow" of the accessibility row: takes the permission when the input
    /// can be used now; otherwise the row says what is missing and the poll
    /// starts.
    void requestAccessibility();

    // The parts, for the tray's owner and for tests.
    PopoverHero* hero() const { return hero_; }
    IconAction* soundToggle() const { return soundToggle_; }
    IconAction* folderButton() const { return folderButton_; }
    IconAction* settingsButton() const { return settingsButton_; }
    IconAction* moreButton() const { return moreButton_; }
    QMenu* moreMenu() const { return moreMenu_; }
    PopoverTabLabel* tabLabel(Tab tab) const;
    QWidget* searchField() const;
    /// The content the current tab shows.
    QWidget* currentContent() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeTabStrip();
    void refresh();
    ModelStatus modelStatus() const;

    AppStateObserver& observer_;
    Updater* updater_;
    Dependencies deps_;
    PopoverViewStateObject viewState_;
    QTimer permissionCheckTimer_;
    /// The microphone row says that no sound settings were found (until access is back).
    bool showsSoundSettingsHint_ = false;
    std::optional<bool> failedWasEmpty_;

    IconAction* soundToggle_ = nullptr;
    IconAction* folderButton_ = nullptr;
    IconAction* settingsButton_ = nullptr;
    IconAction* moreButton_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    PopoverHero* hero_ = nullptr;
    PopoverTabLabel* historyTab_ = nullptr;
    PopoverTabLabel* failedTab_ = nullptr;
    PopoverTabLabel* shortcutsTab_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QStackedWidget* content_ = nullptr;
    HistoryList* historyList_ = nullptr;
    FailedRecordingsList* failedList_ = nullptr;
    ShortcutsList* shortcutsList_ = nullptr;
    PopoverFooter* footer_ = nullptr;
};

}  // namespace vesk
