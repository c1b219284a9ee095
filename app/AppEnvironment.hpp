#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/concurrency/Clock.hpp"

namespace platform::audio {
class AudioCapture;
class AudioDevices;
class SoundOutput;
}  // namespace platform::audio

namespace platform::desktop {
class Clipboard;
class EventSource;
class UserDefaults;
}  // namespace platform::desktop

namespace vesk {

class AppState;
class AudioRecorder;
class AudioRecorderAdapter;
class ClipboardPaster;
class GlobalHotkeyManager;
class MicrophoneAccess;
class RecordingStore;
class SoundEffectsService;
class SpeechEngine;
class TranscriptionService;
class VocabularyService;

/// The application's objects wired together as the app runs them: the audio
/// system (PulseAudio), the recorder, the recordings store, the speech engine,
/// the transcription service, the sound cues, the Qt clipboard with the paste,
/// the shortcut listener on the session's event source, the user's dictionary,
/// the microphone choice and the application state on top.
///
/// Everything observable lives on the Qt main thread: blocks from other
/// threads reach it queued on the QCoreApplication, which must exist before
/// the environment is created and outlive it. The service's blocking work runs
/// on two queues of the environment: one for dictations and retries, one for
/// the model load.
///
/// The entry point creates one environment, calls `launch()` once the event
/// loop can run, and hands `appState()` to the views. The listener's press,
/// release and cancel reach the state as the application delegate handles
/// them: a press waits (at most 10 s, checking every 30 ms) for a dictation
/// that is still starting or being processed, and is dropped when the
/// shortcut is no longer held by then.
///
/// The shortcut listener of the application is `hotkeys()` (its callbacks run
/// on the Qt main thread); `GlobalHotkeyManager::shared()` would be a second
/// listener on the session's input and is not used by the app. Whether the
/// microphone may be used comes from `transcriptionService()`
/// (`isMicrophoneAuthorized()`, which may open the input once to find out).
class AppEnvironment {
public:
    struct Options {
        /// The settings store; the standard one when not given.
        platform::desktop::UserDefaults* defaults = nullptr;
        /// The session's event source; the one of the session's input backend
        /// when not given.
        std::shared_ptr<platform::desktop::EventSource> eventSource;
        /// Whether the process may watch the session's input; the backend's
        /// check when not given (or true with a given event source).
        std::function<bool()> isTrusted;
        /// The PulseAudio server; the session's when not given.
        std::optional<std::string> audioServer;
        /// The X display whose active window is the frontmost application;
        /// $DISPLAY when empty.
        std::string displayName;
        /// Where the cue sounds ("Pop.aiff", "Blow.aiff") are.
        std::filesystem::path soundsFolder = defaultSoundsFolder();
        /// Where failed recordings are kept; the standard folder when empty.
        std::filesystem::path recordingsFolder;
        platform::concurrency::Clock* clock = &platform::concurrency::Clock::system();
        /// How long after a paste the user's clipboard comes back; the usual
        /// 0.55 s when not given.
        std::optional<std::chrono::milliseconds> clipboardRestoreDelay;
    };

    /// The sounds next to the executable ("../share/vesk/Sounds"), else the
    /// source tree's.
    static std::filesystem::path defaultSoundsFolder();

    AppEnvironment();
    explicit AppEnvironment(Options options);
    ~AppEnvironment();
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    /// The launch steps of the dictation: connects the shortcut listener (or
    /// polls every second for the permission to), starts loading the speech
    /// model and prepares the microphone. Call once, on the main thread.
    void launch();

    /// Loads the speech model in the background; `forceRefresh` downloads a
    /// fresh copy ("Download Model Again"). Does nothing while a load runs.
    void loadSpeechModel(bool forceRefresh);
    /// Loads the speech model again after a failed load ("Download it
    /// again"): resumes an interrupted download; only a complete model that
    /// failed to load is fetched afresh. Does nothing while a load runs.
    void loadSpeechModelAgain();

    /// Called on the main thread when a press has started a recording (or is
    /// starting one), with the press time: the pill is shown 0.06 s after it,
    /// if the state is recording by then.
    std::function<void(uint64_t pressedAt)> onRecordingStarted;

    /// Whether the shortcut listener is connected (false while waiting for the permission).
    bool isListening() const { return listening_; }

    AppState& appState() { return *state_; }
    TranscriptionService& transcriptionService() { return *service_; }
    GlobalHotkeyManager& hotkeys() { return *hotkeys_; }
    SoundEffectsService& soundEffects() { return *sounds_; }
    VocabularyService& vocabulary() { return *vocabulary_; }
    platform::desktop::Clipboard& clipboard() { return *clipboard_; }
    ClipboardPaster& paster() { return *paster_; }
    AudioRecorder& recorder() { return *recorder_; }
    platform::desktop::UserDefaults& defaults() { return *defaults_; }

    /// Runs a block on the Qt main thread, later, in order.
    static void onMainThread(std::function<void()> block);

private:
    struct Audio;
    struct Queues;

    void setupGlobalHotkey();
    void pollForAccessibility();
    void handleHotkeyDown(uint64_t pressedAt);
    void waitToStart(uint64_t pressedAt, platform::concurrency::Clock::TimePoint since);
    void startDictation(uint64_t pressedAt);
    void handleHotkeyUp(uint64_t releasedAt);
    void handleHotkeyCancelled();

    Options options_;
    platform::desktop::UserDefaults* defaults_;
    std::unique_ptr<Audio> audio_;
    std::unique_ptr<MicrophoneAccess> microphone_;
    std::unique_ptr<AudioRecorder> recorder_;
    std::unique_ptr<AudioRecorderAdapter> recorderAdapter_;
    std::unique_ptr<RecordingStore> store_;
    std::unique_ptr<SpeechEngine> engine_;
    std::unique_ptr<SoundEffectsService> sounds_;
    std::unique_ptr<TranscriptionService> service_;
    std::unique_ptr<platform::desktop::Clipboard> clipboard_;
    std::shared_ptr<platform::desktop::EventSource> eventSource_;
    std::shared_ptr<GlobalHotkeyManager> hotkeys_;
    std::unique_ptr<ClipboardPaster> paster_;
    std::unique_ptr<VocabularyService> vocabulary_;
    std::unique_ptr<AppState> state_;
    bool listening_ = false;
    platform::concurrency::Timer accessibilityTimer_;
    platform::concurrency::Timer pressWait_;
    /// Lets queued blocks find out the environment is gone.
    std::shared_ptr<AppEnvironment*> self_;
    // Last, so that they go first: their work runs while the rest still exists.
    std::unique_ptr<Queues> queues_;
};

}  // namespace vesk
