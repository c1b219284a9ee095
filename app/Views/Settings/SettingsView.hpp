#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vesk {

class AppState;
class AppStateObserver;
class CheckForUpdatesViewModel;
class SoundEffectsService;
class TranscriptionService;
class Updater;
class VocabularyService;

/// The content of the settings window: one grouped form with the sections
/// "Shortcuts", "Audio", "Transcription", "Dictionary" and a last one with the
/// version and the update check. Every control reads and edits state that
/// lives elsewhere (the application state, the dictionary, the sound cues, the
/// transcription service and its recordings store, the updater); the view keeps
/// only the two drafts of the dictionary's add row and its Escape-key monitor.
///
/// While a shortcut capture runs and the view is shown, Escape pressed in any
/// of the application's windows cancels the capture and reaches no control.
/// Hiding the view (closing its window) cancels a running capture.
///
/// The view redraws on the observer's signal; it asks the observer to watch
/// the dictionary, the sound cues, the transcription service and its store,
/// which must therefore outlive the observer. GUI thread only.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 620;
    /// Low enough for a 1366 × 768 screen with a panel and a title bar; the
    /// form scrolls, and its first two sections show whole without scrolling.
    static constexpr int fixedHeight = 640;
    /// Beside the disabled "Check for Updates…" while no check can run.
    static constexpr const char* updatesUnavailableText = "Vesk is updated with your system's packages.";

    SettingsView(AppStateObserver& observer, VocabularyService& vocabulary, SoundEffectsService& soundEffects,
                 Updater& updater, QWidget* parent = nullptr);
    ~SettingsView() override;

    /// The model status line for the service's state.
    static QString modelStatus(const TranscriptionService& service);
    /// The line under it: why the model did not load, or why a new download
    /// failed while the previous model stays at work; empty otherwise.
    static QString modelReason(const TranscriptionService& service);
    /// The same from the values it depends on: the first that applies of
    /// "Couldn't load", "Waiting for the model server" (downloading, before the
    /// server's first answer), "Downloading N%" (N truncated), "Ready, on
    /// device", "Loading…".
    static QString modelStatus(bool failed, bool downloading, double progress, bool loaded,
                               bool refreshFailed = false, bool awaitingServer = false);

    /// "short (build)"; a value that is missing or not text reads as "1.0" for
    /// the short version and "1" for the build.
    static QString appVersionLabel(const QVariant& shortVersion, const QVariant& build);
    /// The label for this application: its version keys are the application
    /// object's properties "CFBundleShortVersionString" and "CFBundleVersion".
    static QString appVersionLabel();

    /// Both drafts hold more than white space.
    bool canAddReplacement() const;
    bool hasEscapeMonitor() const { return escapeMonitor_ != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AppState& appState() const;
    QWidget* shortcutsSection();
    QWidget* capturePrompt();
    QWidget* audioSection();
    QWidget* modelSection();
    QWidget* dictionarySection();
    QWidget* versionSection();

    void refresh();
    void refreshShortcuts();
    void refreshMicrophones();
    void refreshModel();
    void refreshDictionary();

    void addReplacement();
    void installEscapeMonitor();
    void removeEscapeMonitor();

    AppStateObserver& observer_;
    VocabularyService& vocabulary_;
    SoundEffectsService& soundEffects_;
    std::unique_ptr<CheckForUpdatesViewModel> updates_;
    std::unique_ptr<QObject> escapeMonitor_;
    bool wasCapturing_ = false;

    // Shortcuts.
    QVBoxLayout* shortcutRows_ = nullptr;
    std::vector<std::string> shownShortcuts_;
    QWidget* addShortcutRow_ = nullptr;
    QPushButton* addShortcutButton_ = nullptr;
    QWidget* addCapturePrompt_ = nullptr;
    QPushButton* cancelCaptureButton_ = nullptr;

    // Audio.
    QComboBox* microphone_ = nullptr;
    std::vector<std::string> microphoneTags_;
    QCheckBox* keepMicOpen_ = nullptr;
    QCheckBox* soundEffectsToggle_ = nullptr;

    // Transcription.
    QLabel* modelStatus_ = nullptr;
    QLabel* modelReason_ = nullptr;
    QLabel* updatesUnavailable_ = nullptr;
    QLabel* failedCount_ = nullptr;
    QWidget* failedRow_ = nullptr;
    QPushButton* downloadAgain_ = nullptr;

    // Dictionary.
    QLineEdit* newExactFrom_ = nullptr;
    QLineEdit* newExactTo_ = nullptr;
    QPushButton* addReplacementButton_ = nullptr;
    QVBoxLayout* replacementRows_ = nullptr;
    std::vector<std::string> shownReplacements_;

    // Version.
    QPushButton* checkForUpdates_ = nullptr;
};

}  // namespace vesk
