#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/AppState.hpp"
#include "app/Models/Shortcut.hpp"
#include "app/Views/Brand/Icon.hpp"
#include "platform/desktop/SessionInput.hpp"

class QLabel;
class QStackedLayout;

namespace vesk {

class LiveDot;
class PopoverViewStateObject;
class TextAction;

/// The speech model as the hero shows it.
struct ModelStatus {
    std::optional<std::string> initializationError;
    bool isModelLoaded = false;
    bool isDownloading = false;
    /// 0 to 1, in whole hundredths.
    double downloadProgress = 0;
    /// The size of the files being downloaded, once the listing has given it (0: not yet known).
    int64_t downloadTotalBytes = 0;
    /// The download waits for the model server's first answer: nothing has arrived yet.
    bool isAwaitingServer = false;
};

/// Everything the hero's state depends on, read at each redraw.
struct HeroInputs {
    bool hasMicPermission = true;
    bool hasAccessibilityPermission = true;
    ModelStatus model;
    bool isRecording = false;
    bool isStartingRecording = false;
    bool isProcessing = false;
    std::optional<std::string> error;
    std::optional<FrontmostApplication> targetApp;
    std::vector<Shortcut> shortcuts;
};

/// What the hero shows: the first state that holds, in this order.
struct HeroContent {
    enum class State { permissions, modelFailed, model, listening, transcribing, ready };
    struct Action {
        enum class Kind { downloadAgain, stopAndPaste, changeShortcut };
        Kind kind;
        QString title;
        Icon icon;
        QColor color;
    };

    State state = State::ready;
    QString title;
    QString detail;
    QColor detailColor;
    std::optional<Icon> detailIcon;
    std::optional<Action> action;
    /// The download's progress bar (state `model` while downloading).
    std::optional<double> progress;
};

/// The panel under the popover's header that says, in one large title, a
/// short detail and at most one action, what the application needs or is
/// doing: the permissions it lacks, a speech model that failed to load, the
/// model being downloaded or loaded, a dictation being recorded or
/// transcribed, or, when all is well, which shortcut to hold. It stores
/// nothing of its own; the popover's view state holds the permission flags.
class PopoverHero : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        /// "Download it again": loads the model again after a failed load,
        /// off the GUI thread (the entry point's model loader).
        std::function<void()> downloadModelAgain;
        /// "Stop and paste".
        std::function<void()> stopAndPaste;
        /// The microphone row's "Allow".
        std::function<void()> allowMicrophone;
        /// The accessibility row's "Allow".
        std::function<void()> allowAccessibility;
        /// The wall clock, for the listening clock.
        std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
    };

    PopoverHero(PopoverViewStateObject& viewState, Actions actions, QWidget* parent = nullptr);

    /// Shows the state of these inputs; `recordingStartedAt` sets the clock.
    void show(const HeroInputs& inputs, std::chrono::system_clock::time_point recordingStartedAt);
    const HeroContent& content() const { return content_; }

    /// The permission rows' details, as they read now (a row may say what is
    /// missing after its "Allow" found nothing to open or grant).
    void setMicrophoneDetail(const QString& detail);
    void setAccessibilityDetail(const QString& detail);

    /// Reads the wall clock again for the listening clock (every whole second
    /// from the recording's start while listening).
    void tickClock();
    /// The listening clock as shown ("00:00" while a recording starts).
    QString clockText() const;
    /// Whether the live dot shows (it keeps its place while hidden).
    bool isDotShown() const;
    /// The action button as shown (hidden when the state has none).
    TextAction* actionButton() const { return action_; }
    /// A permission row's "Allow" (null while granted).
    TextAction* allowButton(bool microphone) const;

    static HeroContent heroContent(const HeroInputs& inputs);
    /// Whole minutes and seconds of the truncated seconds (never below 0),
    /// minutes uncapped: 75.9 s reads 01:15, 3725 s reads 62:05.
    static QString clock(double seconds);
    /// The shortcuts as the ready title names them: modifier-only ones with
    /// their side in lower case ("right Alt"), "your shortcut" for none,
    /// joined with ", " and " or ".
    static QString shortcutNames(const std::vector<Shortcut>& shortcuts);
    static QString listeningDetail(const std::optional<FrontmostApplication>& targetApp);

    static constexpr const char* microphoneDetail = "So Vesk can hear you.";
    static constexpr const char* accessibilityDetail = "For the shortcut and for pasting.";

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makePermissionRow(const QString& title, Icon icon, QLabel*& detail, QWidget*& granted,
                               TextAction*& allow, std::function<void()> action);
    QWidget* makePanel();
    double elapsed() const;

    PopoverViewStateObject& viewState_;
    Actions actions_;
    HeroContent content_;
    HeroInputs inputs_;
    std::chrono::system_clock::time_point recordingStartedAt_{};

    QStackedLayout* pages_;
    QWidget* permissionsPage_;
    QWidget* panelPage_;
    // Permissions.
    QLabel* micDetail_;
    QWidget* micGranted_;
    TextAction* micAllow_;
    QLabel* accessibilityDetail_;
    QWidget* accessibilityGranted_;
    TextAction* accessibilityAllow_;
    // The panel.
    QLabel* title_;
    LiveDot* dot_;
    QLabel* clock_;
    QLabel* detailIcon_;
    QLabel* detail_;
    TextAction* placeholder_;
    TextAction* action_;
    QTimer clockTimer_;
};

}  // namespace vesk
