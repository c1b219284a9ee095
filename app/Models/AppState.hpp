#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/InputDeviceSelection.hpp"
#include "app/Models/Shortcut.hpp"
#include "app/Models/TranscriptHistoryItem.hpp"
#include "app/Services/RecordingStore.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/desktop/UserDefaults.hpp"

namespace vesk {

class GlobalHotkeyManager;
class TranscriptionService;
class VocabularyService;
struct TranscriptionOutcome;

/// The application that has the keyboard focus.
struct FrontmostApplication {
    std::string name;
    std::optional<std::string> bundleID;
};

/// What the dictation does with the clipboard and the focused application.
class PasteTarget {
public:
    virtual ~PasteTarget() = default;
    /// Notes the clipboard as it is at the press (unless a restore is pending).
    virtual void noteClipboardAtPress() = 0;
    /// Forgets what the press noted.
    virtual void forgetClipboardAtPress() = 0;
    /// Pastes the text where the keyboard focus is.
    virtual void pasteToActiveApp(const std::string& text) = 0;
    virtual void copyTextToClipboard(const std::string& text) = 0;
};

/// The application's one observable state. Every member runs on the main
/// thread. This holds the user's lasting data: the history with its word
/// count, the shortcut list and the capture of a new shortcut.
class AppState {
public:
    /// What a running shortcut capture is for.
    struct CaptureTarget {
        enum class Kind { replace, add };
        Kind kind = Kind::add;
        /// The shortcut to replace (kind `replace`).
        std::string id;
        static CaptureTarget replace(std::string id) { return {Kind::replace, std::move(id)}; }
        static CaptureTarget add() { return {Kind::add, {}}; }
        bool operator==(const CaptureTarget&) const = default;
    };

    struct Dependencies {
        platform::desktop::UserDefaults* defaults = nullptr;
        /// The shortcut listener; the shared one when not given.
        GlobalHotkeyManager* hotkeys = nullptr;
        std::function<std::chrono::system_clock::time_point()> now;

        // The dictation; without a service only the lasting data is kept.
        TranscriptionService* service = nullptr;
        VocabularyService* vocabulary = nullptr;
        PasteTarget* paste = nullptr;
        /// Runs a block on the main thread, later, in order.
        std::function<void(std::function<void()>)> mainQueue;
        /// Runs blocking work off the main thread.
        std::function<void(std::function<void()>)> background;
        /// Runs model loads off the main thread, apart from the dictations so
        /// that a fresh download does not hold them up; `background` when not given.
        std::function<void(std::function<void()>)> modelQueue;
        platform::concurrency::Clock* clock = &platform::concurrency::Clock::system();
        /// Host time in ticks and the seconds between two of them.
        std::function<uint64_t()> hostNow;
        std::function<double(uint64_t from, uint64_t to)> hostSeconds;
        std::function<std::optional<FrontmostApplication>()> frontmostApplication = [] {
            return std::optional<FrontmostApplication>();
        };
        /// Applies the microphone choice (hands the recorder the chosen
        /// source); the state's own choice does it when this is not given.
        std::function<void()> applySelectedInputDevice;
        /// Tells the recorder which source to record from (nothing: the default input).
        std::function<void(const std::optional<std::string>& sourceName)> useInputSource;
        /// The audio system's input devices, for the microphone choice; with
        /// none the state lists no devices.
        platform::audio::AudioDevices* audioDevices = nullptr;
        /// Moves a kept-open microphone to the chosen input.
        std::function<void()> reopenRecorder = [] {};
        std::function<void()> playStartSound = [] {};
    };

    static constexpr const char* loadingSentence = "The speech model is still loading";
    /// A press after a failed load: the press itself starts the new load.
    static constexpr const char* reloadingSentence = "Loading the speech model again";
    /// A press while the download still waits for the model server's first answer.
    static constexpr const char* awaitingServerSentence =
        "The speech model download is waiting for the model server";
    static constexpr const char* stillNoWordsReason =
        "Still no words. The audio may be silent; play it from the folder to check.";

    static constexpr const char* historyKey = "transcriptHistory";
    static constexpr const char* shortcutsKey = "shortcuts";
    static constexpr const char* totalWordsKey = "totalWordsTranscribed";
    static constexpr size_t maxHistoryItems = 200;

    explicit AppState(Dependencies dependencies);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// Called before an observed member changes, including the transcription
    /// service's loading state (the state takes over the service's `willChange`).
    std::function<void()> willChange;

    // History.
    const std::vector<TranscriptHistoryItem>& transcriptHistory() const { return transcriptHistory_; }
    int64_t totalWordsTranscribed() const;
    void addToHistory(const std::string& text, const std::string& appName,
                      const std::optional<std::string>& bundleID);
    void deleteHistoryItem(const TranscriptHistoryItem& item);
    /// Puts the text on the clipboard and keeps it there (an empty text is ignored).
    void copyTextToClipboard(const std::string& text);
    /// The number of words: pieces between space characters (U+0020 only).
    static int64_t wordCount(const std::string& text);

    // The dictation.
    bool isRecording() const { return isRecording_; }
    bool isStartingRecording() const { return isStartingRecording_; }
    bool isProcessing() const { return isProcessing_; }
    const std::optional<std::string>& error() const { return error_; }
    /// The short line that answered the last press that could not record, or
    /// the end of a dictation that failed ("The sound server can't be
    /// reached"); `pressAnswerCount()` counts the answers, so that the pill (or
    /// the popover) shows each new one for a few seconds.
    const std::string& pressAnswer() const { return pressAnswer_; }
    uint64_t pressAnswerCount() const { return pressAnswerCount_; }
    const std::optional<FrontmostApplication>& targetApp() const { return targetApp_; }
    /// When the current (or last) recording started; the popover's clock counts from it.
    std::chrono::system_clock::time_point recordingStartedAt() const { return recordingStartedAt_; }
    bool isModelLoaded() const;
    RecordingStore& recordings();
    /// The transcription service; nothing when the state keeps only the lasting data.
    TranscriptionService* transcriptionService() const { return deps_.service; }
    /// Loads the speech model off the main thread (a fresh download with
    /// `forceRefresh`) and returns at once; the service publishes the progress
    /// and the result. Does nothing while a load runs.
    void loadSpeechModel(bool forceRefresh);
    /// Loads the speech model again after a failed load, the same way
    /// ("Download it again"): an interrupted download resumes, and only a
    /// complete model that failed to load is fetched afresh.
    void loadSpeechModelAgain();

    /// A press of the shortcut: starts a dictation. Without a loaded model it
    /// says the model is still loading (or downloading, with its progress, or
    /// waiting for the model server), until the model is loaded; after a failed
    /// load it starts loading the model again and says so (on the console too).

    void startRecording(uint64_t pressedAt);
    void stopRecording(uint64_t releasedAt);
    void cancelRecording();
    /// The popover's stop control; also what ends a recording at its length limit.
    void forceStopRecording();
    void retry(const FailedRecording& recording);
    void retryAllFailed();

    // The microphone.
    static constexpr const char* keepMicOpenKey = "keepMicOpen";
    bool keepMicOpen() const;
    void setKeepMicOpen(bool keepOpen);
    /// At launch: applies the chosen input and opens the microphone when it is to stay open.
    void prepareMicrophone();
    /// The choice of microphone (see InputDeviceSelection); its changes are
    /// announced through `willChange`.
    const std::vector<AudioInputDevice>& availableInputDevices() const;
    const std::string& selectedMicUID() const;
    /// Writing a different value applies it at once and reopens the recorder.
    void setSelectedMicUID(const std::string& uid);
    const std::string& selectedMicName() const;
    std::string selectedMicDisplayName() const;
    /// The microphone menus' entries (InputDeviceSelection::choices).
    std::vector<InputDeviceSelection::Choice> microphoneChoices() const;
    std::optional<InputDeviceSelection::DisconnectedMic> disconnectedSelectedMic() const;
    void refreshAudioDevices();

    // Shortcuts.
    const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
    void removeShortcut(const Shortcut& shortcut);
    const std::optional<CaptureTarget>& captureTarget() const { return captureTarget_; }
    bool isCapturingHotkey() const { return captureTarget_.has_value(); }
    void startHotkeyCapture(const CaptureTarget& target);
    void cancelHotkeyCapture();

private:
    /// Why a start did not record: the sentence for the popover, the short line for the pill, and
    /// whether it waits for the model.
    struct StartFailure {
        std::string sentence;
        std::string line;
        bool awaitsModel = false;
        /// The sound server could not be reached.
        bool awaitsSoundServer = false;
    };

    void changing();
    /// Shows `line` as the answer to a press.
    void answer(std::string line);
    /// The line a press gets while no model is loaded: the download's
    /// progress (or its wait for the model server), or that the model is still
    /// loading.
    std::string modelNotReadyLine() const;
    /// Clears the press's message once the model it waited for is loaded.
    void clearMessageOfReadyModel();
    /// Clears the message that the sound server can't be reached once its devices are listed.
    void clearMessageOfReachableSoundServer();
    void started(uint64_t pressedAt, uint64_t session, std::optional<StartFailure> failure);
    void finished(uint64_t releasedAt, const std::string& appName, const std::optional<std::string>& bundleID,
                  const TranscriptionOutcome& outcome);
    void retryNext(std::vector<FailedRecording> queue);
    void retryOne(const FailedRecording& recording, std::function<void()> done);
    uint64_t hostNow() const;
    /// Runs `work` in the background, then hands its result to `then` on the
    /// main thread, if the state still exists.
    template <class Work, class Then>
    void inBackground(Work work, Then then);
    void migrateLegacySettings();
    void makeInputDeviceSelection();
    void loadHistory();
    void saveHistory();
    void loadShortcuts();
    void saveShortcuts();
    void applyCapturedShortcut(const Shortcut& shortcut);

    platform::desktop::UserDefaults& defaults_;
    GlobalHotkeyManager& hotkeys_;
    std::function<std::chrono::system_clock::time_point()> now_;
    std::vector<TranscriptHistoryItem> transcriptHistory_;
    std::vector<Shortcut> shortcuts_;
    std::optional<CaptureTarget> captureTarget_;

    Dependencies deps_;
    std::unique_ptr<platform::audio::AudioDevices> noAudioDevices_;
    std::unique_ptr<InputDeviceSelection> inputDevices_;
    bool isRecording_ = false;
    bool isStartingRecording_ = false;
    bool isProcessing_ = false;
    std::optional<std::string> error_;
    /// `error_` says that the model is not loaded yet.
    bool errorAwaitsModel_ = false;
    /// `error_` says that the sound server can't be reached.
    bool errorAwaitsSoundServer_ = false;
    std::string pressAnswer_;
    uint64_t pressAnswerCount_ = 0;
    std::optional<FrontmostApplication> targetApp_;
    std::chrono::system_clock::time_point recordingStartedAt_;
    uint64_t recordingSession_ = 0;
    /// A load after a failure is queued and has not ended yet.
    bool reloadQueued_ = false;
    bool stopRequestedWhileStarting_ = false;
    bool cancelRequestedWhileStarting_ = false;
    std::optional<uint64_t> releasedWhileStarting_;
    platform::concurrency::Timer startCue_;
    /// Lets callbacks that outlive the state find out it is gone.
    std::shared_ptr<AppState*> self_;
};

}  // namespace vesk
