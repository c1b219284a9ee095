#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Models/AppState.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/SpeechEngine.hpp"
#include "app/Services/TranscriptionError.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "platform/desktop/FakeEventSource.hpp"
#include "platform/net/URLError.hpp"
#include "platform/desktop/UserDefaults.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk::testing {

namespace fs = std::filesystem;

constexpr uint64_t kPressedAt = 1'000'000'000;

/// The host time `seconds` after kPressedAt.
inline uint64_t after(double seconds) {
    return kPressedAt + uint64_t(seconds * 1e9);
}

/// Answers from a script ("!" throws) and notes the length of every input;
/// a load reports a download's progress, and the next `failingLoads` loads
/// fail for want of a network.
struct ScriptedRecognizer : SpeechRecognizer {
    std::mutex mutex;
    std::deque<std::string> answers;
    std::vector<size_t> calls;
    int failingLoads = 0;
    void loadModels(const tessaphone::ProgressHandler& progress) override {
        // As a download reports: the listing first, then the bytes.
        progress({0, tessaphone::DownloadPhase::listing()});
        for (double f : {0.129, 0.1299, 0.12, 0.29})
            progress({f, tessaphone::DownloadPhase::downloading(0, 1)});
        if (failingLoads > 0) {
            --failingLoads;
            throw platform::net::URLError(platform::net::URLError::Code::notConnectedToInternet);
        }
    }
    std::string transcribe(std::span<const float> samples) override {
        std::lock_guard lock(mutex);
        calls.push_back(samples.size());
        if (answers.empty()) return "";
        auto answer = answers.front();
        answers.pop_front();
        if (answer == "!") throw std::runtime_error("the recognizer broke");
        return answer;
    }
    void cleanup() override {}

    /// A recognizer for the engine that answers through this one.
    std::unique_ptr<SpeechRecognizer> handle() {
        struct Handle : SpeechRecognizer {
            ScriptedRecognizer& target;
            explicit Handle(ScriptedRecognizer& t) : target(t) {}
            void loadModels(const tessaphone::ProgressHandler& p) override { target.loadModels(p); }
            std::string transcribe(std::span<const float> s) override { return target.transcribe(s); }
            void cleanup() override {}
        };
        return std::make_unique<Handle>(*this);
    }
};

/// A recorder that hands out scripted audio and writes a real file.
struct FakeRecorder : DictationRecorder {
    std::vector<float> atRelease;
    std::optional<CapturedAudio> captured;
    bool keptOpen = false, bluetooth = false, startThrows = false;
    fs::path file;
    std::vector<std::string> calls;

    void setKeepOpen(bool keepOpen) override {
        keptOpen = keepOpen;
        calls.push_back(keepOpen ? "keep open" : "close");
    }
    void start(const fs::path& fileURL, uint64_t) override {
        calls.push_back("start");
        if (startThrows) throw TranscriptionError::noMicrophone();
        file = fileURL;
        platform::sys::writeFileAtomically(file, "recording", 0600);
    }
    std::vector<float> audioAtRelease(uint64_t) override { return atRelease; }
    std::optional<CapturedAudio> stop() override {
        calls.push_back("stop");
        auto result = captured;
        if (result) result->fileURL = file;
        captured.reset();
        return result;
    }
    bool isKeptOpen() const override { return keptOpen; }
    bool isBluetoothInput() const override { return bluetooth; }
    void setRecordingLimitHandler(std::function<void()> handler) override {
        limitHandler = std::move(handler);
    }
    std::function<void()> limitHandler;
};

inline std::vector<float> audio(double seconds, float level) {
    return std::vector<float>(size_t(seconds * 16000), level);
}

/// A speech engine over `recognizer`, with its models under `folder`.
inline std::unique_ptr<SpeechEngine> makeScriptedEngine(const fs::path& folder,
                                                        platform::concurrency::Clock& clock,
                                                        ScriptedRecognizer& recognizer) {
    SpeechEngine::Options options;
    options.modelDirectory = folder;
    options.clock = &clock;
    options.makeRecognizer = [&recognizer] { return recognizer.handle(); };
    return std::make_unique<SpeechEngine>(options);
}

/// A paste target that notes what the state copies to the clipboard.
struct RecordingPaste : PasteTarget {
    std::vector<std::string> copied;
    void noteClipboardAtPress() override {}
    void forgetClipboardAtPress() override {}
    void pasteToActiveApp(const std::string&) override {}
    void copyTextToClipboard(const std::string& text) override { copied.push_back(text); }
};

/// A shortcut listener on a fake event source whose callbacks run at once.
inline std::shared_ptr<GlobalHotkeyManager> makeFakeHotkeys(platform::concurrency::Clock& clock) {
    GlobalHotkeyManager::Options options;
    options.source = std::make_shared<platform::desktop::FakeEventSource>();
    options.clock = &clock;
    options.mainQueue = [](std::function<void()> block) { block(); };
    return GlobalHotkeyManager::create(std::move(options));
}

/// The dictation on fakes, as the fixtures of the application state build
/// it: a scripted recognizer behind a real speech engine, a fake recorder, a
/// real recordings store and transcription service in a temporary folder,
/// and a real application state on a temporary settings file. The main
/// thread and the background are queues the test runs (`runNext`); time is
/// a manual clock and host time the number `hostTime`.
///
/// A fixture takes the dependencies from `serviceDependencies()` and
/// `stateDependencies()`, changes what it needs, and builds with
/// `makeService` and `makeState` (a shortcut listener on a fake event source
/// is made when the fixture set none).
struct FakeDictation {
    FakeDictation() { engine = makeScriptedEngine(dir / "models", clock, recognizer); }

    /// The store, engine and recorder above, `hostTime`, a recording read as
    /// 2 s of steady sound, and the main queue.
    TranscriptionService::Dependencies serviceDependencies() {
        TranscriptionService::Dependencies deps;
        deps.store = store.get();
        deps.engine = engine.get();
        deps.recorder = &recorder;
        deps.hostNow = [this] { return hostTime; };
        deps.readRecording = [](const fs::path&) { return audio(2.0, 0.1f); };
        deps.mainQueue = [this](std::function<void()> block) { main.push_back(std::move(block)); };
        return deps;
    }
    /// Makes the store (in "Recordings") and the service.
    void makeService(std::optional<TranscriptionService::Dependencies> deps = std::nullopt) {
        store = std::make_unique<RecordingStore>(dir / "Recordings");
        auto chosen = deps.value_or(serviceDependencies());
        chosen.store = store.get();
        service = std::make_unique<TranscriptionService>(std::move(chosen));
    }

    /// The settings, the shortcut listener, the service, both queues, the
    /// clock and `hostTime`.
    AppState::Dependencies stateDependencies() {
        if (!hotkeys) hotkeys = makeFakeHotkeys(clock);
        AppState::Dependencies deps;
        deps.defaults = &defaults;
        deps.hotkeys = hotkeys.get();
        deps.service = service.get();
        deps.mainQueue = [this](std::function<void()> block) { main.push_back(std::move(block)); };
        deps.background = [this](std::function<void()> block) { background.push_back(std::move(block)); };
        deps.clock = &clock;
        deps.hostNow = [this] { return hostTime; };
        return deps;
    }
    void makeState(AppState::Dependencies deps) { state = std::make_unique<AppState>(std::move(deps)); }

    /// Runs the next queued block, the background's first (unless held);
    /// false when nothing is left to run.
    bool runNext(bool holdBackground = false) {
        auto* queue = !holdBackground && !background.empty() ? &background : !main.empty() ? &main : nullptr;
        if (!queue) return false;
        auto block = std::move(queue->front());
        queue->erase(queue->begin());
        block();
        return true;
    }

    tessaphone::testing::TemporaryDirectory dir;
    platform::desktop::UserDefaults defaults{dir / "settings.json"};
    platform::concurrency::ManualClock clock;
    std::shared_ptr<GlobalHotkeyManager> hotkeys;
    ScriptedRecognizer recognizer;
    FakeRecorder recorder;
    std::unique_ptr<SpeechEngine> engine;
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<TranscriptionService> service;
    std::unique_ptr<AppState> state;
    std::vector<std::function<void()>> main, background;
    uint64_t hostTime = kPressedAt;
};

}  // namespace vesk::testing
