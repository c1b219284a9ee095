/*
 * Checks TranscriptionService wired to a scripted speech engine, a FakeRecorder, a RecordingStore
 * in a temporary folder, and injected hooks. The hooks fix the host clock at kPressedAt, count
 * stop sounds, collect main-thread blocks in mainBlocks, and read every recording back as 2 s of
 * audio. Because published state only changes when a test runs those blocks through runMainQueue,
 * each test controls when the service's results become visible. The tests cover the dictation
 * outcome table, the start checks, the stop cue and cancel, progress published while loading, and
 * retries of kept recordings.
 */
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

#include "app/Services/TranscriptionError.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::TemporaryDirectory;
using Kind = TranscriptionOutcome::Kind;
using namespace vesk::testing;

// Host time of the key press in nanoseconds; after(0.3) is 300,000,000 ns later.
constexpr uint64_t kPressedAt = 1'000'000'000;

uint64_t after(double seconds) {
    return kPressedAt + uint64_t(seconds * 1e9);
}

class TranscriptionServiceTest : public ::testing::Test {
protected:
    TranscriptionServiceTest() {
        // The engine is made first because deps.engine points at it.
        engine = makeScriptedEngine(dir / "models", clock, recognizer);
        store = std::make_unique<RecordingStore>(dir / "Recordings");
        TranscriptionService::Dependencies deps;
        deps.store = store.get();
        deps.engine = engine.get();
        deps.recorder = &recorder;
        deps.microphoneAuthorized = [this] { return authorized; };
        deps.hostNow = [] { return kPressedAt; };
        deps.playStopSound = [this] { ++stopSounds; };
        deps.mainQueue = [this](std::function<void()> block) { mainBlocks.push_back(std::move(block)); };
        deps.readRecording = [this](const fs::path& file) {
            readFiles.push_back(file);
            // Whatever file is named, the retry path gets 2 s of audio at amplitude 0.1.
            return audio(2.0, 0.1f);
        };
        service = std::make_unique<TranscriptionService>(deps);
    }

    void loadModel() {
        // Runs the queued blocks so the loaded state is published, then clears the warm-up call so
        // later checks count only their own calls.
        service->initialize(false);
        runMainQueue();
        recognizer.calls.clear();
    }
    /// Runs what the service handed to the main thread, in order.
    void runMainQueue() {
        // The vector is cleared after the move because a moved-from vector has no guaranteed
        // contents; blocks queued while these run are kept for the next call.
        auto blocks = std::move(mainBlocks);
        mainBlocks.clear();
        for (auto& block : blocks)
            block();
    }

    TemporaryDirectory dir;
    platform::concurrency::ManualClock clock;
    ScriptedRecognizer recognizer;
    FakeRecorder recorder;
    std::unique_ptr<SpeechEngine> engine;
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<TranscriptionService> service;
    bool authorized = true;
    int stopSounds = 0;
    std::vector<std::function<void()>> mainBlocks;
    std::vector<fs::path> readFiles;
};

TEST_F(TranscriptionServiceTest, DictationScenarios) {
    struct Scenario {
        const char* name;
        double held;
        size_t atRelease;
        std::vector<float> captured;
        bool spokeAfterRelease;
        std::deque<std::string> answers;
        TranscriptionOutcome outcome;
        // The figures imply 16000 samples a second: audio(1.2) is 19200 samples, padded to 8000 +
        // 19200 + 8000 = 35200, while 16000 samples at release pad to 32000.
        std::vector<size_t> recognizerCalls;  // input lengths, padding included
        const char* keptReason;               // nullptr: the file is deleted
    };
    // The silence case expects this outcome rather than a transcription.
    const auto silence = TranscriptionOutcome::failed(TranscriptionService::silenceSentence);
    // Traced limits: 4800 samples at release (0.3 s) are enough for early text and 4799 are not;
    // held 0.25 s or captured 0.2 s is dropped; a peak of 0.0004 is silence and 0.0005 is heard;
    // empty text is dropped at 1.49 s, is reported as quiet at 1.5 s with amplitude 0.019, and is
    // kept for a retry at amplitude 0.02.
    const std::vector<Scenario> scenarios = {
        {"early text used",
         1.0,
         16000,
         audio(1.2, 0.1f),
         false,
         {"hello there"},
         TranscriptionOutcome::transcribed("hello there"),
         {32000},
         nullptr},
        {"talking after release: the whole recording",
         1.0,
         16000,
         audio(1.2, 0.1f),
         true,
         {"early", "whole text"},
         TranscriptionOutcome::transcribed("whole text"),
         {32000, 35200},
         nullptr},
        {"early threshold met exactly",
         0.3,
         4800,
         audio(0.5, 0.1f),
         false,
         {"hi"},
         TranscriptionOutcome::transcribed("hi"),
         {20800},
         nullptr},
        {"one sample short of early",
         0.3,
         4799,
         audio(0.5, 0.1f),
         false,
         {"hi"},
         TranscriptionOutcome::transcribed("hi"),
         {24000},
         nullptr},
        {"held too short",
         0.25,
         16000,
         audio(0.6, 0.1f),
         false,
         {},
         TranscriptionOutcome::dropped(),
         {},
         nullptr},
        {"captured too short",
         0.5,
         0,
         audio(0.2, 0.1f),
         false,
         {},
         TranscriptionOutcome::dropped(),
         {},
         nullptr},
        {"silence", 1.0, 0, audio(1.0, 0.0004f), false, {}, silence, {}, nullptr},
        {"peak at the silence limit is heard",
         1.0,
         0,
         audio(1.0, 0.0005f),
         false,
         {"x"},
         TranscriptionOutcome::transcribed("x"),
         {32000},
         nullptr},
        {"empty text of a short recording",
         1.0,
         0,
         audio(1.49, 0.1f),
         false,
         {""},
         TranscriptionOutcome::dropped(),
         {39840},
         nullptr},
        {"empty text, almost no sound",
         2.0,
         0,
         audio(1.5, 0.019f),
         false,
         {""},
         TranscriptionOutcome::failed(TranscriptionService::quietSentence),
         {40000},
         nullptr},
        {"empty text kept for a retry",
         2.0,
         0,
         audio(1.5, 0.02f),
         false,
         {""},
         TranscriptionOutcome::failed(TranscriptionService::noWordsSentence),
         {40000},
         TranscriptionService::noWordsReason},
        {"one retry after an error",
         1.0,
         0,
         audio(1.0, 0.1f),
         false,
         {"!", "second try"},
         TranscriptionOutcome::transcribed("second try"),
         {32000, 32000},
         nullptr},
        {"failed early transcription is not followed by a whole one",
         1.0,
         16000,
         audio(1.2, 0.1f),
         false,
         {"!", "!"},
         TranscriptionOutcome::failed(TranscriptionService::failedSentence),
         {32000, 32000},
         "the recognizer broke"},
        {"failed early ignored when the user went on",
         1.0,
         16000,
         audio(1.2, 0.1f),
         true,
         {"!", "!", "whole"},
         TranscriptionOutcome::transcribed("whole"),
         {32000, 32000, 35200},
         nullptr},
    };
    loadModel();
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        recognizer.calls.clear();
        recognizer.answers = s.answers;
        recorder.atRelease = std::vector<float>(s.atRelease, 0.1f);
        recorder.captured = CapturedAudio{s.captured, {}, s.spokeAfterRelease};
        // Counted before each scenario because kept files pile up in the store across scenarios.
        const auto failedBefore = store->failed().size();

        service->startRecording(kPressedAt);
        // The recorder names its file when recording starts, so it is read before stopRecording.
        const auto file = recorder.file;
        EXPECT_EQ(file.parent_path(), store->folderURL());
        const auto outcome = service->stopRecording("Editor", after(s.held));
        // stopRecording has returned but the failed list has not changed; the store is updated
        // only by a main-queue block.
        EXPECT_EQ(store->failed().size(), failedBefore) << "the list changes on the main thread";
        runMainQueue();

        EXPECT_EQ(outcome, s.outcome);
        EXPECT_EQ(recognizer.calls, s.recognizerCalls);
        // The recording is deleted unless the scenario expects it to be kept with a reason.
        EXPECT_EQ(fs::exists(file), s.keptReason != nullptr);
        if (s.keptReason) {
            ASSERT_EQ(store->failed().size(), failedBefore + 1);
            // Index 0 is the new entry even when an earlier scenario already kept one, so new
            // entries come first.
            EXPECT_EQ(store->failed()[0].reason, s.keptReason);
            EXPECT_EQ(store->failed()[0].appName, "Editor");
            EXPECT_EQ(store->failed()[0].fileName, file.filename().string());
        } else {
            EXPECT_EQ(store->failed().size(), failedBefore);
        }
    }
}

TEST_F(TranscriptionServiceTest, StartChecksPermissionThenModel) {
    authorized = false;
    auto kindOf = [&] {
        try {
            service->startRecording(kPressedAt);
        } catch (const TranscriptionError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no error";
        // Returned only to give the lambda a return type after the failure is reported.
        return TranscriptionError::Kind::noMicrophone;
    };
    // Permission is checked first, then the model, and only then the microphone.
    EXPECT_EQ(kindOf(), TranscriptionError::Kind::microphonePermissionDenied);
    authorized = true;
    EXPECT_EQ(kindOf(), TranscriptionError::Kind::modelsNotLoaded);
    loadModel();
    recorder.startThrows = true;
    EXPECT_EQ(kindOf(), TranscriptionError::Kind::noMicrophone);
    // The recorder was asked to start once, and the failure came from that start.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"start"}));

    recorder.startThrows = false;
    service->wantsMicOpen = true;
    service->startRecording(kPressedAt);
    // With wantsMicOpen set, the recorder is told to keep the microphone open before it starts.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"start", "keep open", "start"}));
}

TEST_F(TranscriptionServiceTest, StopCueAndCancel) {
    loadModel();
    struct Case {
        bool keptOpen, bluetooth;
        int sounds;
    };
    // The stop cue plays unless the device is Bluetooth and was not kept open.
    for (const auto& c : {Case{false, false, 1}, Case{false, true, 0}, Case{true, true, 1}}) {
        stopSounds = 0;
        recorder.keptOpen = c.keptOpen;
        recorder.bluetooth = c.bluetooth;
        // The sound is counted even though 0.1 s of audio is later dropped.
        recorder.captured = CapturedAudio{audio(0.1, 0.1f), {}, false};
        service->startRecording(kPressedAt);
        service->stopRecording("Editor", after(1.0));
        EXPECT_EQ(stopSounds, c.sounds) << c.keptOpen << c.bluetooth;
    }

    recorder.captured = CapturedAudio{audio(2.0, 0.1f), {}, false};
    service->startRecording(kPressedAt);
    const auto file = recorder.file;
    service->cancelRecording();
    // Cancelling deletes the recording and transcribes nothing.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(recognizer.calls.empty());
    // Cancelling after the recorder already ended does nothing.
    service->cancelRecording();
}

TEST_F(TranscriptionServiceTest, LoadingPublishesStateAndRoundedProgress) {
    // true requests a forced refresh, so the download is shown from the start.
    service->initialize(true);
    EXPECT_FALSE(service->isLoading()) << "nothing is published off the main thread";

    // Everything published arrives through the main queue, in order; equal
    // progress values change nothing.
    std::vector<double> published;
    bool sawDownloading = false;
    bool awaitedServer = false;
    // Each announcement is marked with -1; the loop below turns a block's markers into its new
    // progress value, or drops them when the progress did not change.
    service->willChange = [&] { published.push_back(-1); };
    for (auto& block : mainBlocks) {
        const auto before = service->downloadProgress();
        const auto changes = published.size();
        block();
        sawDownloading |= service->isDownloading() && service->isLoading();
        // The download waits for the server until its first bytes: no progress while it does.
        awaitedServer |= service->isAwaitingServer();
        if (service->isAwaitingServer()) {
            EXPECT_EQ(service->downloadProgress(), 0);
        }
        // A block's announcements stand for its progress value (the first bytes also end the wait
        // for the server); blocks that leave the progress as it was are left out.
        if (service->downloadProgress() != before) {
            ASSERT_GT(published.size(), changes) << "a new progress value is announced";
            // Several announcements from one block become a single entry holding the block's
            // progress.
            published.resize(changes + 1);
            published.back() = service->downloadProgress();
        }
        if (published.size() > changes && published.back() == -1) published.resize(changes);
    }
    mainBlocks.clear();
    EXPECT_TRUE(sawDownloading) << "a forced refresh shows the download from the start";
    EXPECT_TRUE(awaitedServer) << "the download begins waiting for the model server";
    EXPECT_FALSE(service->isAwaitingServer());
    // Only two distinct rounded values were published, and equal values in a row added nothing.
    EXPECT_EQ(published, (std::vector<double>{0.12, 0.28}));
    EXPECT_TRUE(service->isModelLoaded());
    EXPECT_FALSE(service->isLoading());
    EXPECT_FALSE(service->isDownloading());
    EXPECT_EQ(service->initializationError(), std::nullopt);
    // A raw value of 0.29 is published as 0.28.
    EXPECT_EQ(TranscriptionService::roundedProgress(0.29), 0.28);

    // A load that fails publishes the sentence.
    SpeechEngine::Options options;
    options.modelDirectory = dir / "other";
    options.clock = &clock;
    // Every recognizer this engine makes throws "offline" on load.
    options.makeRecognizer = []() -> std::unique_ptr<SpeechRecognizer> {
        struct Broken : SpeechRecognizer {
            void loadModels(const tessaphone::ProgressHandler&) override {
                throw std::runtime_error("offline");
            }
            std::string transcribe(std::span<const float>) override { return ""; }
            void cleanup() override {}
        };
        return std::make_unique<Broken>();
    };
    SpeechEngine broken(options);
    // No mainQueue is set here, yet the failure can be read right after initialize.
    TranscriptionService::Dependencies deps;
    deps.store = store.get();
    deps.engine = &broken;
    deps.recorder = &recorder;
    TranscriptionService failing(deps);
    failing.initialize(false);
    EXPECT_FALSE(failing.isModelLoaded());
    // The published sentence is the load error followed by the retry advice.
    EXPECT_EQ(failing.initializationError(), "offline Retry the download.")
        << "the reason, and no fresh copy when there never was a copy";
    EXPECT_FALSE(failing.isLoading());
}

TEST_F(TranscriptionServiceTest, RetryReadsTheKeptFileAndReportsEmptyTextAsNothing) {
    loadModel();
    FailedRecording entry{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "kept.caf", {}, 2.0, "Editor", "No words"};
    // Blank text comes back as nullopt; then "!" is retried once inside the call and "again" is
    // returned.
    recognizer.answers = {"  ", "!", "again"};
    EXPECT_EQ(service->retry(entry), std::nullopt);
    EXPECT_EQ(service->retry(entry), "again");
    // Two retries read the file twice, even though the second one called the recognizer twice.
    ASSERT_EQ(readFiles.size(), 2u);
    // A kept file is resolved against the store's folder.
    EXPECT_EQ(readFiles[0], store->folderURL() / "kept.caf");
    recognizer.answers = {"!", "!"};
    // When both tries fail, the error reaches the caller.
    EXPECT_THROW(service->retry(entry), std::runtime_error);
    entry.fileName = "../../etc/passwd";
    // A name that leaves the store folder is refused before anything is read, so readFiles stays
    // at 3.
    EXPECT_THROW(service->retry(entry), std::invalid_argument);
    EXPECT_EQ(readFiles.size(), 3u);
}

}  // namespace
}  // namespace vesk
