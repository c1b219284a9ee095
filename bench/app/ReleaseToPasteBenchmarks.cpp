// The application's own work between the shortcut's release and the paste,
// without the recognizer: the state's stop, the transcription service's early
// transcription of the audio up to the release (padding, the speech engine's
// queue), the dictionary's replacements, the clipboard write through Qt and
// the Ctrl+V injected through XTest, on a private X server with a focused
// window that pastes. The recognizer answers at once and the recorder hands
// over 3 s of captured audio at once, so that what is measured is the
// application's overhead alone.
// Headline figure: release_to_paste_overhead_ms.

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

#include "app/AppEnvironment.hpp"
#include "app/Models/AppState.hpp"
#include "app/Models/ClipboardPaster.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/RecordingStore.hpp"
#include "app/Services/SpeechEngine.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Services/VocabularyService.hpp"
#include "bench/support/Figures.hpp"
#include "platform/concurrency/SerialQueue.hpp"
#include "platform/desktop/QtClipboard.hpp"
#include "platform/desktop/UserDefaults.hpp"
#include "platform/desktop/X11EventSource.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/HostTime.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/X11PasteWindow.hpp"
#include "tests/support/XvfbServer.hpp"

namespace {

using namespace vesk;
using tessaphone::testing::TemporaryDirectory;
using Clock = std::chrono::steady_clock;

// Length of the audio the recorder hands over; the press is backdated by the same span, and 3.0 ×
// 16000 gives the 48000 samples in ReadyRecorder.
constexpr double capturedSeconds = 3.0;

/// Answers every recording at once with the same words.
struct InstantRecognizer : SpeechRecognizer {
    // There is nothing to load, so no progress is reported.
    void loadModels(const tessaphone::ProgressHandler&) override {}
    // The fixed sentence holds "post gres" and "user data", which the two dictionary entries
    // rewrite; the history check after the loop depends on this exact text.
    std::string transcribe(std::span<const float>) override {
        return "please use post gres for the user data";
    }
    void cleanup() override {}
};

/// Hands over the captured audio at once, and writes the recording file the service deletes.
struct ReadyRecorder : DictationRecorder {
    // 48000 samples, each 0.1. The same buffer is returned at release, on stop and by
    // readRecording.
    std::vector<float> samples = std::vector<float>(size_t(capturedSeconds * 16000), 0.1f);
    std::filesystem::path file;
    void setKeepOpen(bool) override {}
    // Writes a real file at the path the service chose, so the file the service later deletes
    // exists; the file is written with mode 0600.
    void start(const std::filesystem::path& fileURL, uint64_t) override {
        file = fileURL;
        platform::sys::writeFileAtomically(file, "recording", 0600);
    }
    std::vector<float> audioAtRelease(uint64_t) override { return samples; }
    // Returns the same samples together with the file that start wrote.
    std::optional<CapturedAudio> stop() override { return CapturedAudio{samples, file, false}; }
    bool isKeptOpen() const override { return false; }
    bool isBluetoothInput() const override { return false; }
    void setRecordingLimitHandler(std::function<void()>) override {}
};

/// The real paste, noting when it has returned (the Ctrl+V injected).
struct TimedPaste : PasteTarget {
    // A reference, so the paster must outlive this object.
    ClipboardPaster& paster;
    std::optional<Clock::time_point> pastedAt;
    explicit TimedPaste(ClipboardPaster& target) : paster(target) {}
    void noteClipboardAtPress() override { paster.noteClipboardAtPress(); }
    void forgetClipboardAtPress() override { paster.forgetClipboardAtPress(); }
    // The time is taken only after the paster returns, so the measured span includes the clipboard
    // write and the injected key presses.
    void pasteToActiveApp(const std::string& text) override {
        paster.pasteToActiveApp(text);
        pastedAt = Clock::now();
    }
    void copyTextToClipboard(const std::string& text) override { paster.copyTextToClipboard(text); }
};

// Runs the Qt event loop in slices of at most 1 ms until done() holds or the limit passes, and
// reports whether done() held. done() is checked only after a slice, so even a condition that is
// already true costs one slice.
template <class Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (done()) return true;
    }
    return false;
}

void BM_ReleaseToPaste(benchmark::State& state) {
    tessaphone::testing::XvfbServer xvfb;
    // Without a private X server there is nothing to paste into, so the benchmark is marked
    // skipped with the server's failure text.
    if (!xvfb.isRunning()) {
        state.SkipWithError(("Xvfb: " + xvfb.failure()).c_str());
        return;
    }
    platform::desktop::PasteWindow window(xvfb.displayName());
    // Static because QGuiApplication keeps argc and argv for its whole life. "-platform xcb"
    // selects the X11 backend.
    static int argc = 3;
    static char arg0[] = "bench_app", arg1[] = "-platform", arg2[] = "xcb";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    // Set before the application is made, so Qt's X connection opens on the private server and not
    // on the user's display.
    setenv("DISPLAY", xvfb.displayName().c_str(), 1);
    auto application = std::make_unique<QGuiApplication>(argc, argv);

    TemporaryDirectory folder;
    platform::desktop::UserDefaults defaults(folder / "settings.json");
    platform::concurrency::SerialQueue background("bench.dictation");
    InstantRecognizer recognizer;
    ReadyRecorder recorder;
    RecordingStore store(folder / "Recordings");
    SpeechEngine::Options engineOptions;
    engineOptions.modelDirectory = folder / "models";
    // The engine builds its own instant recognizer, separate from the local one.
    engineOptions.makeRecognizer = [] { return std::make_unique<InstantRecognizer>(); };
    SpeechEngine engine(engineOptions);

    TranscriptionService::Dependencies serviceDeps;
    serviceDeps.store = &store;
    serviceDeps.engine = &engine;
    serviceDeps.recorder = &recorder;
    serviceDeps.hostNow = [] { return platform::sys::monotonicNanoseconds(); };
    serviceDeps.mainQueue = AppEnvironment::onMainThread;
    // The service reads the recording back through this lambda and gets the recorder's samples,
    // not the file's text.
    serviceDeps.readRecording = [&recorder](const std::filesystem::path&) { return recorder.samples; };
    TranscriptionService service(serviceDeps);

    platform::desktop::QtClipboard clipboard;
    auto keys = std::make_shared<platform::desktop::X11EventSource>(xvfb.displayName());
    ClipboardPaster::Dependencies pasteDeps;
    pasteDeps.clipboard = &clipboard;
    // The captured shared pointer keeps the event source alive for as long as the paster holds
    // this function.
    pasteDeps.postKey = [keys](uint16_t keyCode, bool down) { keys->postKey(keyCode, down); };
    pasteDeps.mainQueue = AppEnvironment::onMainThread;
    ClipboardPaster paster(pasteDeps);
    TimedPaste paste(paster);

    VocabularyService vocabulary(defaults);
    // Together the two entries turn the recognizer's words into "please use PostgreSQL for the
    // user_data".
    vocabulary.addExactReplacement("post gres", "PostgreSQL");
    vocabulary.addExactReplacement("user data", "user_data");

    GlobalHotkeyManager::Options hotkeyOptions;
    hotkeyOptions.source = keys;
    hotkeyOptions.mainQueue = AppEnvironment::onMainThread;
    auto hotkeys = GlobalHotkeyManager::create(hotkeyOptions);

    AppState::Dependencies stateDeps;
    stateDeps.defaults = &defaults;
    stateDeps.hotkeys = hotkeys.get();
    stateDeps.service = &service;
    stateDeps.vocabulary = &vocabulary;
    stateDeps.paste = &paste;
    stateDeps.mainQueue = AppEnvironment::onMainThread;
    stateDeps.background = [&background](std::function<void()> block) { background.async(std::move(block)); };
    stateDeps.hostNow = [] { return platform::sys::monotonicNanoseconds(); };
    AppState appState(stateDeps);

    // The model loads on the background queue while this thread pumps events, so main-queue
    // callbacks can run; after 30 s the run is marked skipped.
    background.async([&service] { service.initialize(false); });
    if (!pumpUntil([&] { return service.isModelLoaded(); }, std::chrono::seconds(30))) {
        state.SkipWithError("the instant recognizer did not load");
        return;
    }

    for (auto _ : state) {
        // Held for the length of the captured audio.
        const uint64_t now = platform::sys::monotonicNanoseconds();
        // The start time lies 3 s before now (3e9 ns), so the hold matches the captured audio.
        appState.startRecording(now - uint64_t(capturedSeconds * 1e9));
        if (!pumpUntil([&] { return appState.isRecording(); }, std::chrono::seconds(10))) {
            state.SkipWithError("the recording did not start");
            return;
        }
        // Cleared before the release, so the wait below sees only this iteration's paste.
        paste.pastedAt.reset();
        const auto released = Clock::now();
        appState.stopRecording(platform::sys::monotonicNanoseconds());
        if (!pumpUntil([&] { return paste.pastedAt.has_value(); }, std::chrono::seconds(10))) {
            state.SkipWithError("nothing was pasted");
            return;
        }
        // With manual time only the span from release to paste counts; the setup and the settling
        // wait below are left out.
        state.SetIterationTime(std::chrono::duration<double>(*paste.pastedAt - released).count());
        // The next dictation starts from a quiet state: the text pasted and the user's clipboard back.
        pumpUntil([&] { return !appState.isProcessing() && !paster.isRestorePending(); },
                  std::chrono::seconds(5));
        // Lets the paste window take in its pending events before the next iteration.
        window.poll();
    }
    // If the front entry of the history does not hold the corrected sentence, the whole run is
    // marked skipped.
    if (appState.transcriptHistory().empty() ||
        appState.transcriptHistory().front().text != "please use PostgreSQL for the user_data")
        state.SkipWithError("the history does not hold the corrected text");
    // Pumps events for 50 ms with a condition that never holds, so queued main-thread work can run
    // before the locals are destroyed.
    pumpUntil([] { return false; }, std::chrono::milliseconds(50));
}
// Ten timed iterations, reported in milliseconds.
BENCHMARK(BM_ReleaseToPaste)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Registers the headline figure from the run of that name, turning seconds per iteration into
// milliseconds; for example, 0.012 s reads as 12 ms.
const bool releaseFigure = tessaphone::bench::addRunFigure(
    "release_to_paste_overhead_ms", "BM_ReleaseToPaste/iterations:10/manual_time", "ms",
    [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1000; });

}  // namespace
