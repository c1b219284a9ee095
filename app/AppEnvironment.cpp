/*
 * Builds the dictation's objects in dependency order and hands them to an AppState: audio,
 * microphone check, recorder, store, engine, cues, transcription service, clipboard and event
 * source, shortcut listener, paster and vocabulary. launch() then connects the listener, starts
 * the model load and prepares the microphone. Shortcut press, release and cancel arrive through
 * callbacks that reach the environment through the shared self_ pointer. The destructor nulls that
 * pointer, so late timers and queued blocks do nothing. Blocking work goes to two serial queues,
 * and observable changes come back to the Qt main thread through onMainThread.
 */
#include "app/AppEnvironment.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/Models/AppState.hpp"
#include "app/Models/ClipboardPaster.hpp"
#include "app/Services/AudioRecorder.hpp"
#include "app/Services/Console.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/MicrophoneAccess.hpp"
#include "app/Services/RecordingStore.hpp"
#include "app/Services/SoundEffectsService.hpp"
#include "app/Services/SpeechEngine.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Services/VocabularyService.hpp"
#include "platform/audio/AudioSystemError.hpp"
#include "platform/audio/pulse/PulseAudioSystem.hpp"
#include "platform/concurrency/SerialQueue.hpp"
#include "platform/desktop/QtClipboard.hpp"
#include "platform/desktop/SessionInput.hpp"
#include "platform/desktop/UserDefaults.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/sys/HostTime.hpp"

namespace vesk {

namespace fs = std::filesystem;
using platform::audio::AudioSystemError;

namespace {

// A busy start is rechecked every 30 ms; after 10 s the press stops waiting. It then starts only
// if the key is still held and nothing is recording or starting.
constexpr auto kPressWaitLimit = std::chrono::seconds(10);
constexpr auto kPressWaitStep = std::chrono::milliseconds(30);
// The permission check repeats once a second until the listener is connected.
constexpr auto kAccessibilityPoll = std::chrono::seconds(1);

/// The audio system when PulseAudio's client could not be set up at all (a
/// sound server that is not running yet is connected to once it runs): every
/// use fails, so a dictation reads the microphone as not accessible.
class UnavailableAudio final : public platform::audio::AudioCapture,
                               public platform::audio::AudioDevices,
                               public platform::audio::SoundOutput {
public:
    explicit UnavailableAudio(std::string reason) : reason_(std::move(reason)) {}
    std::unique_ptr<platform::audio::AudioCaptureStream> open(const std::optional<std::string>&,
                                                              std::function<void()>) override {
        fail();
    }
    std::vector<platform::audio::AudioInputDeviceInfo> inputDevices() override { fail(); }
    std::optional<uint32_t> defaultInputDevice() override { fail(); }
    void setDefaultInputDevice(uint32_t) override { fail(); }
    // The one member that does not throw: a subscription is accepted and simply never fires.
    void onDevicesChanged(std::function<void()>) override {}
    std::shared_ptr<platform::audio::PlayingSound> play(
        std::shared_ptr<const platform::audio::SoundData>) override {
        fail();
    }

private:
    // Each failing call throws the same AudioSystemError, carrying the reason from the failed
    // PulseAudio setup.
    [[noreturn]] void fail() const { throw AudioSystemError("no sound server: " + reason_, -1); }
    std::string reason_;
};

// Copies the desktop's running-application record into the app's own type, keeping only name and
// bundle ID. Gives nullopt when the display has no frontmost application.
std::optional<FrontmostApplication> frontmost(const std::string& displayName) {
    auto running = platform::desktop::frontmostApplication(displayName);
    if (!running) return std::nullopt;
    return FrontmostApplication{running->name, running->bundleID};
}

}  // namespace

// The constructor sets exactly one of these members: pulse when setup succeeds, unavailable when
// it throws. Each accessor picks pulse when it is present. The static_cast selects the matching
// base of the multiply-inheriting class, so both branches of ?: have one type.
struct AppEnvironment::Audio {
    std::unique_ptr<platform::audio::PulseAudioSystem> pulse;
    std::unique_ptr<UnavailableAudio> unavailable;

    platform::audio::AudioCapture& capture() {
        return pulse ? static_cast<platform::audio::AudioCapture&>(*pulse) : *unavailable;
    }
    platform::audio::AudioDevices& devices() {
        return pulse ? static_cast<platform::audio::AudioDevices&>(*pulse) : *unavailable;
    }
    platform::audio::SoundOutput& output() {
        return pulse ? static_cast<platform::audio::SoundOutput&>(*pulse) : *unavailable;
    }
};

// Two separate queues keep a model download that lasts minutes from delaying a dictation, and each
// queue keeps its own work in order.
struct AppEnvironment::Queues {
    /// Dictations and retries, one after another.
    platform::concurrency::SerialQueue dictation{"com.quietfield.vesk.dictation"};
    /// The model load, which may download for minutes.
    platform::concurrency::SerialQueue model{"com.quietfield.vesk.model"};
};

// An executable at <prefix>/bin/x gives <prefix>/share/vesk/Sounds, and that folder is used only
// if it is a directory.
fs::path AppEnvironment::defaultSoundsFolder() {
    std::error_code error;
    // If the link cannot be read, error is set and the installed layout is not tried.
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed = executable.parent_path().parent_path() / "share" / "vesk" / "Sounds";
        if (fs::is_directory(installed, error)) return installed;
    }
#ifdef VESK_SOURCE_DIR
    return fs::path(VESK_SOURCE_DIR) / "app" / "Resources" / "Sounds";
#else
    return {};
#endif
}

void AppEnvironment::onMainThread(std::function<void()> block) {
    // The block runs later on the main thread, in posting order. A queued connection defers it
    // even when the caller is already on the main thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

AppEnvironment::AppEnvironment() : AppEnvironment(Options{}) {}

// The initialisers follow declaration order. defaults_ reads options_, which is declared first;
// self_ points at this object until the destructor nulls it.
AppEnvironment::AppEnvironment(Options options)
    : options_(std::move(options)),
      defaults_(options_.defaults ? options_.defaults : &platform::desktop::UserDefaults::standard()),
      audio_(std::make_unique<Audio>()),
      self_(std::make_shared<AppEnvironment*>(this)),
      queues_(std::make_unique<Queues>()) {
    // Every timed object shares this one clock, so options_.clock must not be null.
    auto& clock = *options_.clock;
    try {
        // A sound server that starts after Vesk is connected to when it comes.
        audio_->pulse = std::make_unique<platform::audio::PulseAudioSystem>(
            "Vesk", options_.audioServer, platform::audio::PulseAudioSystem::WhenUnreachable::connectLater);
    } catch (const std::exception& error) {
        console::logLine(std::string("[Vesk] No sound server: ") + error.what());
        audio_->unavailable = std::make_unique<UnavailableAudio>(error.what());
    }

    // The recorder opens the microphone through the access check.
    microphone_ = std::make_unique<MicrophoneAccess>(audio_->capture());
    // The recorder opens the input through microphone_, so every open goes through the access
    // check.
    recorder_ = std::make_unique<AudioRecorder>(*microphone_, audio_->devices(), clock);
    recorderAdapter_ = std::make_unique<AudioRecorderAdapter>(*recorder_);
    // An empty folder leaves the choice of location to RecordingStore's default constructor.
    store_ = options_.recordingsFolder.empty() ? std::make_unique<RecordingStore>()
                                               : std::make_unique<RecordingStore>(options_.recordingsFolder);
    SpeechEngine::Options engineOptions;
    engineOptions.clock = &clock;
    engine_ = std::make_unique<SpeechEngine>(engineOptions);
    auto* defaults = defaults_;
    // The enabled flag starts from the stored setting. Later toggles are written back to the same
    // defaults key.
    sounds_ = std::make_unique<SoundEffectsService>(
        audio_->output(), options_.soundsFolder, defaults->boolValue(SoundEffectsService::enabledKey),
        [defaults](bool enabled) { defaults->setBool(SoundEffectsService::enabledKey, enabled); }, clock);

    TranscriptionService::Dependencies serviceDeps;
    serviceDeps.store = store_.get();
    serviceDeps.engine = engine_.get();
    serviceDeps.recorder = recorderAdapter_.get();
    auto* microphone = microphone_.get();
    // Raw pointers are enough here: service_ is declared after microphone_, recorder_ and sounds_,
    // so it is destroyed before them.
    serviceDeps.microphoneAuthorized = [microphone] { return microphone->isAuthorized(); };
    serviceDeps.microphoneDenied = [microphone] { return microphone->deniedError(); };
    auto* recorder = recorder_.get();
    serviceDeps.hostNow = [recorder] { return recorder->hostTime(); };
    auto* sounds = sounds_.get();
    serviceDeps.playStopSound = [sounds] { sounds->playStopSound(); };
    serviceDeps.mainQueue = onMainThread;
    service_ = std::make_unique<TranscriptionService>(serviceDeps);

    clipboard_ = std::make_unique<platform::desktop::QtClipboard>();
    const auto backend = platform::desktop::chooseBackend();
    // The event source is shared because both the listener and the paster's postKey lambda hold
    // it.
    eventSource_ = options_.eventSource ? options_.eventSource : platform::desktop::makeEventSource(backend);
    GlobalHotkeyManager::Options hotkeyOptions;
    hotkeyOptions.source = eventSource_;
    hotkeyOptions.mainQueue = onMainThread;
    hotkeyOptions.clock = &clock;
    // A given check wins. With a given event source and no check, isTrusted is left unset.
    // Otherwise the backend's accessibility status is queried on each call.
    if (options_.isTrusted)
        hotkeyOptions.isTrusted = options_.isTrusted;
    else if (!options_.eventSource)
        hotkeyOptions.isTrusted = [backend] {
            return platform::desktop::accessibilityStatus(backend).isTrusted;
        };
    hotkeys_ = GlobalHotkeyManager::create(hotkeyOptions);

    ClipboardPaster::Dependencies pasteDeps;
    pasteDeps.clipboard = clipboard_.get();
    auto source = eventSource_;
    // The paste sends its key events through the same event source the listener reads.
    pasteDeps.postKey = [source](uint16_t keyCode, bool down) { source->postKey(keyCode, down); };
    pasteDeps.clock = &clock;
    pasteDeps.mainQueue = onMainThread;
    // Without an override, the paster's own restoreDelay is used.
    pasteDeps.restoreAfter = options_.clipboardRestoreDelay.value_or(ClipboardPaster::restoreDelay);
    paster_ = std::make_unique<ClipboardPaster>(pasteDeps);

    vocabulary_ = std::make_unique<VocabularyService>(*defaults_);

    AppState::Dependencies stateDeps;
    stateDeps.defaults = defaults_;
    stateDeps.hotkeys = hotkeys_.get();
    stateDeps.service = service_.get();
    stateDeps.vocabulary = vocabulary_.get();
    stateDeps.paste = paster_.get();
    stateDeps.mainQueue = onMainThread;
    auto* queues = queues_.get();
    // Dictation work and model loads go to different queues, so a long load never delays a
    // dictation.
    stateDeps.background = [queues](std::function<void()> block) {
        queues->dictation.async(std::move(block));
    };
    stateDeps.modelQueue = [queues](std::function<void()> block) { queues->model.async(std::move(block)); };
    stateDeps.clock = &clock;
    stateDeps.hostNow = [recorder] { return recorder->hostTime(); };
    stateDeps.frontmostApplication = [display = options_.displayName] { return frontmost(display); };
    // The state owns the choice of microphone, over the real devices.
    stateDeps.audioDevices = &audio_->devices();
    stateDeps.reopenRecorder = [recorder] { recorder->reopen(); };
    // The recorder records from the chosen source by name; the desktop's default input is left alone.
    stateDeps.useInputSource = [recorder, microphone](const std::optional<std::string>& sourceName) {
        recorder->setInputSource(sourceName);
        microphone->setInputSource(sourceName);
    };
    stateDeps.playStartSound = [sounds] { sounds->playStartSound(); };
    state_ = std::make_unique<AppState>(stateDeps);
    // The device list is filled once, before launch() runs.
    state_->refreshAudioDevices();
}

AppEnvironment::~AppEnvironment() {
    *self_ = nullptr;
    // self_ is already null, so a timer or queued block that fires during teardown returns at
    // once. The two timers are cancelled, and the listener is stopped so that no new press arrives
    // while the queues drain.
    accessibilityTimer_.cancel();
    pressWait_.cancel();
    if (hotkeys_) hotkeys_->stop();
    // Running work ends before what it uses goes.
    queues_->dictation.sync([] {});
    queues_->model.sync([] {});
}

void AppEnvironment::launch() {
    // The listener is connected before the model load and the microphone preparation start.
    setupGlobalHotkey();
    loadSpeechModel(false);
    state_->prepareMicrophone();
}

void AppEnvironment::loadSpeechModel(bool forceRefresh) {
    state_->loadSpeechModel(forceRefresh);
}

void AppEnvironment::loadSpeechModelAgain() {
    state_->loadSpeechModelAgain();
}

void AppEnvironment::setupGlobalHotkey() {
    // Once the listener is connected, later calls from the poll return here.
    if (listening_) return;
    if (!hotkeys_->isTrusted()) {
        console::logLine("[Vesk] Waiting for Accessibility permission before listening for shortcuts");
        pollForAccessibility();
        return;
    }
    hotkeys_->configure(state_->shortcuts());
    // Each callback checks the weak pointer and the pointer it holds. After destruction both fail,
    // and the callback does nothing.
    std::weak_ptr<AppEnvironment*> weak = self_;
    // Wraps a member pointer into a forwarding callback: onHotkeyDown(t) becomes
    // handleHotkeyDown(t) on the live environment.
    auto with = [weak](auto action) {
        return [weak, action](auto... arguments) {
            if (auto self = weak.lock(); self && *self) ((**self).*action)(arguments...);
        };
    };
    hotkeys_->onHotkeyDown = with(&AppEnvironment::handleHotkeyDown);
    hotkeys_->onHotkeyUp = with(&AppEnvironment::handleHotkeyUp);
    hotkeys_->onHotkeyCancelled = with(&AppEnvironment::handleHotkeyCancelled);
    hotkeys_->start();
    // The listener counts as connected only when its source reports that it is listening after
    // start().
    listening_ = hotkeys_->isListening();
    // A source that could not start (the listener said why) is tried again with the poll.
    if (!listening_) pollForAccessibility();
}

void AppEnvironment::pollForAccessibility() {
    // Cancelling first keeps at most one poll timer pending.
    accessibilityTimer_.cancel();
    std::weak_ptr<AppEnvironment*> weak = self_;
    auto& clock = *options_.clock;
    accessibilityTimer_ = clock.schedule(clock.now() + kAccessibilityPoll, [weak] {
        // The timer callback hops to the main thread before it touches the environment.
        onMainThread([weak] {
            auto self = weak.lock();
            if (!self || !*self) return;
            AppEnvironment& environment = **self;
            // Either connects or schedules the next check, so polling goes on each second until
            // the permission is granted.
            if (environment.hotkeys_->isTrusted())
                environment.setupGlobalHotkey();
            else
                environment.pollForAccessibility();
        });
    });
}

void AppEnvironment::handleHotkeyDown(uint64_t pressedAt) {
    // A press while a recording is already running is ignored.
    if (state_->isRecording()) return;
    waitToStart(pressedAt, options_.clock->now());
}

// Example: a press at 0 s while a dictation is still processing, and the processing ends at 0.5 s.
// The next 30 ms check finds nothing busy and the key still held, so the dictation starts. If the
// key was released first, isHolding() is false and the press is dropped.
void AppEnvironment::waitToStart(uint64_t pressedAt, platform::concurrency::Clock::TimePoint since) {
    auto& clock = *options_.clock;
    const bool busy = state_->isProcessing() || state_->isStartingRecording();
    if (busy && clock.now() - since < kPressWaitLimit) {
        // A press during an earlier dictation waits for it to end, as long as the key is held.
        std::weak_ptr<AppEnvironment*> weak = self_;
        pressWait_ = clock.schedule(clock.now() + kPressWaitStep, [weak, pressedAt, since] {
            onMainThread([weak, pressedAt, since] {
                if (auto self = weak.lock(); self && *self) (*self)->waitToStart(pressedAt, since);
            });
        });
        return;
    }
    if (!hotkeys_->isHolding()) return;
    // Checked again because a start may have begun during the wait.
    if (state_->isRecording() || state_->isStartingRecording()) return;
    startDictation(pressedAt);
}

void AppEnvironment::startDictation(uint64_t pressedAt) {
    state_->startRecording(pressedAt);
    if (!onRecordingStarted) return;
    // startRecording may not start anything, so the callback runs only when a recording is running
    // or starting.
    if (state_->isRecording() || state_->isStartingRecording()) onRecordingStarted(pressedAt);
}

void AppEnvironment::handleHotkeyUp(uint64_t releasedAt) {
    // A release does nothing unless a recording is active or starting. A release during a press's
    // wait is handled by that wait, which then finds the key not held.
    if (state_->isStartingRecording() || state_->isRecording()) state_->stopRecording(releasedAt);
}

void AppEnvironment::handleHotkeyCancelled() {
    // A cancel does nothing unless a recording is active or starting; otherwise the state is told
    // to cancel it.
    if (state_->isStartingRecording() || state_->isRecording()) state_->cancelRecording();
}

}  // namespace vesk
