/*
 * Runs the whole dictation path through AppState over FakeDictation's fakes. The main queue and
 * the background are queues the test runs one job at a time with runNext. Time is a manual clock,
 * and the host time of presses and releases is a number the test sets. The fixture points the
 * service's microphone checks at its own authorized and problem fields. This lets a test switch
 * them between presses and check the error, the short press answer and the paste calls each one
 * produces. The tests cover cue timing, start races, model reloads, keeping the microphone open
 * and retrying failed dictations.
 */
#include <gtest/gtest.h>

#include "app/Models/AppState.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/VocabularyService.hpp"
#include "platform/desktop/FakeEventSource.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/FakeAudioSystem.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Logs each call as a string, so tests can compare the exact order of note, paste, copy and
// forget.
struct FakePaste : PasteTarget {
    std::vector<std::string> calls;
    void noteClipboardAtPress() override { calls.push_back("note"); }
    void forgetClipboardAtPress() override { calls.push_back("forget"); }
    void pasteToActiveApp(const std::string& text) override { calls.push_back("paste [" + text + "]"); }
    void copyTextToClipboard(const std::string& text) override { calls.push_back("copy [" + text + "]"); }
};

/// The dictation flow on fakes: the main queue and the background are queues
/// the test drains step by step, time is a manual clock and host time a number.
class DictationFlowTest : public ::testing::Test, protected FakeDictation {
protected:
    // The service must exist before the state, and the vocabulary too, because flowDependencies
    // passes a pointer to it. The microphone lambdas read the fixture's fields at call time, not
    // at construction.
    DictationFlowTest() {
        auto serviceDeps = serviceDependencies();
        serviceDeps.microphoneAuthorized = [this] { return authorized; };
        serviceDeps.microphoneDenied = [this] {
            return TranscriptionError::microphonePermissionDenied(problem);
        };
        makeService(serviceDeps);
        vocabulary = std::make_unique<VocabularyService>(defaults);
        makeState(flowDependencies());
    }
    AppState::Dependencies flowDependencies() {
        auto deps = stateDependencies();
        deps.vocabulary = vocabulary.get();
        deps.paste = &paste;
        deps.frontmostApplication = [this] { return frontmost; };
        deps.playStartSound = [this] { ++startCues; };
        // Logged into the recorder's call list, so the microphone tests see the input being
        // applied in order with keep open and close.
        deps.applySelectedInputDevice = [this] { recorder.calls.push_back("apply input"); };
        return deps;
    }
    // The state holds pointers to this fixture's paste target and vocabulary, so it is destroyed
    // before those members go.
    ~DictationFlowTest() override { state.reset(); }

    // Runs initialization to the end, then forgets the recognizer calls it made, so later checks
    // see only dictation work.
    void loadModel() {
        service->initialize(false);
        drain();
        recognizer.calls.clear();
    }
    /// Runs queued work until nothing is left.
    void drain() {
        // runNext returns false once both queues are empty.
        while (runNext()) {
        }
    }
    void advance(double seconds) {
        // Seconds become nanoseconds on the manual clock, e.g. 0.039 → 39,000,000 ns. Timers that
        // come due run in the drain that follows.
        clock.advance(std::chrono::nanoseconds(int64_t(seconds * 1e9)));
        drain();
    }
    void willCapture(double seconds, const std::string& text, bool spokeAfter = false) {
        // The next recording returns this many seconds of audio at the given level, and the
        // recognizer answers with the text once.
        recorder.captured = CapturedAudio{audio(seconds, 0.1f), {}, spokeAfter};
        recognizer.answers = {text};
    }

    FakePaste paste;
    std::unique_ptr<VocabularyService> vocabulary;
    std::optional<FrontmostApplication> frontmost = FrontmostApplication{"Editor", "org.example.Editor"};
    int startCues = 0;
    bool authorized = true;
    TranscriptionError::MicrophoneProblem problem = TranscriptionError::MicrophoneProblem::unknown;
};

TEST_F(DictationFlowTest, TheStateAnnouncesTheModelsLoadingStateOnTheMainQueue) {
    // Views observe only the state; the service's loading, download and error changes reach them too.
    std::vector<bool> loadedWhenAnnounced;
    // Records whether the model counted as loaded at each announcement, to check their order.
    state->willChange = [&] { loadedWhenAnnounced.push_back(state->isModelLoaded()); };
    service->initialize(false);
    // initialize only queues work; nothing is announced until the queues run.
    EXPECT_TRUE(loadedWhenAnnounced.empty()) << "nothing changes off the main queue";
    EXPECT_FALSE(state->isModelLoaded());
    drain();
    EXPECT_TRUE(state->isModelLoaded());
    // Loading, downloading and progress are announced while not loaded, then the load itself (before
    // the model counts as loaded), then the end of loading and downloading.
    ASSERT_GE(loadedWhenAnnounced.size(), 5u);
    // Sorted means every not-loaded announcement comes before every loaded one. Exactly two
    // announcements come after loading.
    EXPECT_TRUE(std::is_sorted(loadedWhenAnnounced.begin(), loadedWhenAnnounced.end()));
    EXPECT_EQ(std::count(loadedWhenAnnounced.begin(), loadedWhenAnnounced.end(), true), 2);
}

TEST_F(DictationFlowTest, PressSpeakReleasePastesWithASpaceAndKeepsHistory) {
    loadModel();
    // The exact replacement rewrites "post gres" in the recognized text before it is pasted and
    // remembered.
    vocabulary->addExactReplacement("post gres", "PostgreSQL");
    willCapture(1.2, "use post gres");

    state->startRecording(kPressedAt);
    EXPECT_TRUE(state->isStartingRecording());
    // The recorder's start completes 20 ms after the press. The cue is due 60 ms after the press,
    // so 39 ms more of clock time plays nothing and 2 ms beyond that plays it.
    hostTime = after(0.02);
    drain();
    EXPECT_TRUE(state->isRecording());
    advance(0.039);
    EXPECT_EQ(startCues, 0) << "the cue waits for 60 ms after the press";
    advance(0.002);
    EXPECT_EQ(startCues, 1);

    hostTime = after(1.0);
    state->stopRecording(after(1.0));
    EXPECT_TRUE(state->isProcessing());
    drain();
    EXPECT_FALSE(state->isProcessing());
    // The clipboard is noted before pasting and forgotten after. The pasted text gets a trailing
    // space; the history entry has none.
    EXPECT_EQ(paste.calls, (std::vector<std::string>{"note", "paste [use PostgreSQL ]", "forget"}));
    ASSERT_EQ(state->transcriptHistory().size(), 1u);
    EXPECT_EQ(state->transcriptHistory()[0].text, "use PostgreSQL");
    EXPECT_EQ(state->transcriptHistory()[0].appName, "Editor");
    EXPECT_EQ(state->transcriptHistory()[0].bundleID, "org.example.Editor");
    EXPECT_EQ(state->error(), std::nullopt);
}

TEST_F(DictationFlowTest, LoadingTheModelRunsInTheBackground) {
    state->loadSpeechModel(true);
    // loadSpeechModel only queues one background job, so the service is not even loading yet.
    EXPECT_FALSE(service->isLoading()) << "nothing runs before the background does";
    ASSERT_EQ(background.size(), 1u);
    // The service publishes what the load did on the main queue.
    drain();
    EXPECT_TRUE(state->isModelLoaded());
    EXPECT_FALSE(service->isDownloading());
}

TEST_F(DictationFlowTest, ReleaseAndCancelDuringTheStart) {
    loadModel();
    struct Case {
        const char* name;
        bool release, cancel;
        std::vector<std::string> pasteCalls;
        size_t history;
    };
    // A release during the start still transcribes and pastes. A cancel discards the dictation and
    // pastes nothing, whether or not a release came first. In every case the recording ends before
    // its cue is due, so no cue plays.
    const Case cases[] = {
        {"release during start stops with the key's release time",
         true,
         false,
         {"paste [words ]", "forget"},
         1},
        {"cancel wins over a release", true, true, {"forget"}, 0},
        {"cancel alone", false, true, {"forget"}, 0},
    };
    // History accumulates across the cases, so the expected size is a running total.
    size_t history = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paste.calls.clear();
        startCues = 0;
        willCapture(1.0, "words");
        state->startRecording(kPressedAt);
        if (c.release) state->stopRecording(after(1.0));
        if (c.cancel) state->cancelRecording();
        hostTime = after(1.5);
        drain();
        advance(1.0);
        EXPECT_EQ(startCues, 0);
        EXPECT_EQ(paste.calls, c.pasteCalls);
        history += c.history;
        EXPECT_EQ(state->transcriptHistory().size(), history);
        EXPECT_FALSE(state->isRecording() || state->isStartingRecording() || state->isProcessing());
        // The recording file is removed whichever way the dictation ended.
        EXPECT_FALSE(fs::exists(recorder.file));
    }
}

TEST_F(DictationFlowTest, AFailedStartForgetsTheReleaseThatArrivedMeanwhile) {
    loadModel();
    // The recorder's start throws, and the release arriving during the start must be dropped along
    // with it.
    recorder.startThrows = true;
    state->startRecording(kPressedAt);
    state->stopRecording(after(0.5));
    drain();
    EXPECT_EQ(state->error(), "No microphone is available");
    EXPECT_FALSE(state->isRecording() || state->isStartingRecording() || state->isProcessing());

    // A later press starts afresh; the old release is not replayed.
    recorder.startThrows = false;
    willCapture(1.0, "fresh");
    // The fresh press stays recording after the drain: the stale release is not applied to it.
    state->startRecording(kPressedAt);
    drain();
    EXPECT_TRUE(state->isRecording());
    EXPECT_EQ(state->error(), std::nullopt);
}

TEST_F(DictationFlowTest, PressesWhileBusyOrWithoutAModel) {
    state->startRecording(kPressedAt);
    // With no model loaded the press is answered at once and queues no background work.
    EXPECT_EQ(state->error(), AppState::loadingSentence);
    EXPECT_TRUE(background.empty());

    loadModel();
    recognizer.answers = {};
    recorder.captured = CapturedAudio{audio(2.0, 0.01f), {}, false};
    state->startRecording(kPressedAt);
    drain();
    state->stopRecording(after(2.0));
    // A press while the previous dictation is still processing is ignored.
    state->startRecording(after(2.1));  // processing: ignored
    EXPECT_TRUE(state->isProcessing());
    drain();
    // The quiet audio (level 0.01), with no answer from the recognizer, ends in the quiet
    // sentence.
    EXPECT_EQ(state->error(), TranscriptionService::quietSentence);
    // The next press clears that error and records normally.
    state->startRecording(after(3.0));
    drain();
    EXPECT_EQ(state->error(), std::nullopt);
    EXPECT_TRUE(state->isRecording());
}

TEST_F(DictationFlowTest, APressThatCannotRecordGetsAShortAnswerAndNothingIsPasted) {
    // While the download waits for the model server's first answer nothing has arrived: the answer
    // names no percentage, before the listing is reported and while it runs.
    service->initialize(false);
    // One step starts the download. Each loop pass then presses while the service awaits the
    // server's first answer, and steps once more.
    ASSERT_TRUE(runNext());
    for (const char* moment : {"the download begun", "the listing reported"}) {
        SCOPED_TRACE(moment);
        ASSERT_TRUE(service->isDownloading());
        ASSERT_TRUE(service->isAwaitingServer());
        state->startRecording(kPressedAt);
        EXPECT_EQ(state->pressAnswer(), AppState::awaitingServerSentence);
        EXPECT_EQ(state->error(), AppState::awaitingServerSentence);
        ASSERT_TRUE(runNext());
    }
    // Once bytes arrive, the answer names the download's progress.
    while (!(service->isDownloading() && service->downloadProgress() > 0.2))
        ASSERT_TRUE(runNext());
    // Progress above 0.2 means bytes have arrived, so the service is no longer awaiting the
    // server.
    EXPECT_FALSE(service->isAwaitingServer());
    state->startRecording(kPressedAt);
    EXPECT_EQ(state->error(), "The speech model is still downloading (28 %)");
    EXPECT_EQ(state->pressAnswer(), "The speech model is still downloading (28 %)");
    // Three answers: the two presses made while awaiting the server, then this one.
    EXPECT_EQ(state->pressAnswerCount(), 3u);
    EXPECT_FALSE(state->isStartingRecording());

    // The message goes when the model it waited for is loaded, not only at the next dictation.
    drain();
    // Finishing the load also clears the downloading message, with no new press.
    ASSERT_TRUE(state->isModelLoaded());
    EXPECT_EQ(state->error(), std::nullopt);

    // A microphone that cannot be opened: the popover's sentence says what to do, the pill's line what
    // happened.
    using Problem = TranscriptionError::MicrophoneProblem;
    struct Case {
        Problem problem;
        const char* line;
    };
    const Case cases[] = {
        {Problem::serverUnreachable, "The sound server can't be reached"},
        {Problem::inputGone, "The chosen input is gone"},
        {Problem::cannotOpen, "The microphone can't be opened"},
    };
    // While access is refused, each press fails with the current problem. The press answer is the
    // problem's short line and the error is the exception's full text.
    authorized = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        problem = c.problem;
        const auto answers = state->pressAnswerCount();
        state->startRecording(kPressedAt);
        drain();
        EXPECT_FALSE(state->isRecording());
        EXPECT_EQ(state->pressAnswer(), c.line);
        EXPECT_EQ(state->pressAnswerCount(), answers + 1);
        EXPECT_EQ(state->error(), TranscriptionError::microphonePermissionDenied(c.problem).what());
    }
    // That message is not about the model: a model loaded again leaves it.
    service->initialize(false);
    drain();
    // Loading the model again leaves the microphone error in place.
    EXPECT_TRUE(state->error());

    // A dictation that ends without text is answered too.
    authorized = true;
    // Silent audio (level 0.0) ends in the silence sentence, and nothing is pasted.
    recorder.captured = CapturedAudio{audio(2.0, 0.0f), {}, false};
    state->startRecording(kPressedAt);
    drain();
    state->stopRecording(after(2.0));
    drain();
    EXPECT_EQ(state->pressAnswer(), TranscriptionService::silenceSentence);
    // The clipboard may have been noted or forgotten, but no call may be a paste.
    EXPECT_TRUE(paste.calls.empty() || std::find_if(paste.calls.begin(), paste.calls.end(), [](auto& call) {
                                           return call.starts_with("paste");
                                       }) == paste.calls.end());
}

TEST_F(DictationFlowTest, TheSoundServersMessageGoesOnceItsDevicesAreListedAgain) {
    // The state over an audio system whose server is away: listing its devices fails.
    tessaphone::testing::FakeAudioSystem audioSystem;
    audioSystem.setDevices({{7, "alsa_input.usb", "USB Mic", false, false}});
    audioSystem.failListing(6);
    // The old state is destroyed before a new one is built over the audio system.
    state.reset();
    auto deps = flowDependencies();
    deps.audioDevices = &audioSystem;
    // The new state is built with the same flow dependencies plus this audio system.
    makeState(deps);
    loadModel();
    authorized = false;

    using Problem = TranscriptionError::MicrophoneProblem;
    // How the app lists the devices again: a change the audio system announces (it found its server
    // again), or the popover opening.
    struct Way {
        const char* name;
        std::function<void()> listAgain;
    };
    const Way ways[] = {
        {"device change", [&] { audioSystem.notifyDevicesChanged(); }},
        {"popover opened", [&] { state->refreshAudioDevices(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        problem = Problem::serverUnreachable;
        // Listing is made to fail again, so each way starts from the same unreachable server.
        audioSystem.failListing(6);
        state->startRecording(kPressedAt);
        drain();
        const std::string message = TranscriptionError::microphonePermissionDenied(problem).what();
        ASSERT_EQ(state->error(), message);

        // While the server is still away, the message stays true.
        way.listAgain();
        drain();
        // A listing that still fails keeps the message.
        EXPECT_EQ(state->error(), message);

        // The server answers again: the message goes without another press.
        audioSystem.failListing(0);
        way.listAgain();
        drain();
        // A successful listing clears a server-unreachable error without another press and fills
        // the device list.
        EXPECT_EQ(state->error(), std::nullopt);
        EXPECT_EQ(state->availableInputDevices().size(), 1u);
    }

    // Other reasons a press could not record are not mended by a listing.
    for (const auto other : {Problem::inputGone, Problem::cannotOpen, Problem::unknown}) {
        problem = other;
        state->startRecording(kPressedAt);
        drain();
        const std::string message = TranscriptionError::microphonePermissionDenied(other).what();
        ASSERT_EQ(state->error(), message);
        audioSystem.notifyDevicesChanged();
        drain();
        EXPECT_EQ(state->error(), message);
    }
    // Nor is a later message by the server's earlier one.
    problem = Problem::serverUnreachable;
    state->startRecording(kPressedAt);
    drain();
    authorized = true;
    recorder.captured = CapturedAudio{audio(2.0, 0.0f), {}, false};
    state->startRecording(kPressedAt);
    drain();
    state->stopRecording(after(2.0));
    drain();
    // The silence sentence has replaced the earlier server-unreachable error.
    ASSERT_EQ(state->error(), TranscriptionService::silenceSentence);
    audioSystem.notifyDevicesChanged();
    drain();
    // A successful listing does not clear that later error.
    EXPECT_EQ(state->error(), TranscriptionService::silenceSentence);
}

TEST_F(DictationFlowTest, APressAfterAFailedLoadLoadsTheModelAgain) {
    // Without a model file on disk the load resumes the download; with a complete model that
    // failed to load it fetches a fresh copy.
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "complete model" : "interrupted download");
        // Writing the three model bundles and the vocabulary file makes the model look complete on
        // disk. The failed load then asks for a fresh copy instead of resuming, which changes both
        // the error text and the forceRefresh flag.
        if (complete) {
            for (const char* bundle :
                 {"parakeet_unified_encoder_int8.mlmodelc", "parakeet_unified_decoder.mlmodelc",
                  "parakeet_unified_joint_decision_single_step.mlmodelc"}) {
                fs::create_directories(dir / "models" / bundle);
                platform::sys::writeFileAtomically(dir / "models" / bundle / "coremldata.bin", "x", 0600);
            }
            platform::sys::writeFileAtomically(dir / "models" / "vocab.json", "{}", 0600);
        }
        // Only the first load fails; the one the press starts succeeds.
        recognizer.failingLoads = 1;
        service->initialize(false);
        drain();
        ASSERT_EQ(service->initializationError(),
                  complete ? "There is no network connection. Retry to download a fresh copy."
                           : "There is no network connection. Retry the download.");

        // Captures standard error (descriptor 2) to check the log lines the press writes.
        tessaphone::testing::CapturedFileDescriptor errors(2);
        // Nothing was loading: the press starts the load, and its answer says so.
        state->startRecording(kPressedAt);
        EXPECT_EQ(state->error(), AppState::reloadingSentence);
        EXPECT_EQ(state->pressAnswer(), AppState::reloadingSentence);
        EXPECT_FALSE(state->isStartingRecording());
        // The press queues exactly one background load and does not start recording.
        ASSERT_EQ(background.size(), 1u) << "the press starts the load again";
        // A second press before the load has begun is answered alike: the load is on its way.
        state->startRecording(after(0.5));
        EXPECT_EQ(state->pressAnswer(), AppState::reloadingSentence);
        drain();
        EXPECT_TRUE(state->isModelLoaded());
        EXPECT_EQ(service->initializationError(), std::nullopt);
        EXPECT_EQ(state->error(), std::nullopt) << "the press's message ends with the load";
        const std::string console = errors.contents();
        EXPECT_NE(console.find("[Vesk] The shortcut was pressed while no speech model is loaded after a "
                               "failed load; loading it again\n"),
                  std::string::npos);
        EXPECT_NE(console.find(complete ? "(forceRefresh=YES)" : "(forceRefresh=NO)"), std::string::npos);
        // "Loading speech model" must appear only once in the log, so the second press started no
        // second load.
        EXPECT_EQ(console.find("Loading speech model", console.find("Loading speech model") + 1),
                  std::string::npos)
            << "a second press while the load runs starts no second one";
    }
}

TEST_F(DictationFlowTest, AskingAgainAsSoonAsTheFailureShowsLoadsAgain) {
    // Both the initial load and the first load asked for again fail.
    recognizer.failingLoads = 2;
    service->initialize(false);
    drain();
    ASSERT_TRUE(service->initializationError());

    // The load asked for fails too. The main thread runs only what the load has handed over when the
    // failure shows, and the user asks again right then.
    state->loadSpeechModelAgain();
    ASSERT_EQ(background.size(), 1u);
    ASSERT_TRUE(runNext());
    bool began = false;
    while (!began || service->isLoading()) {
        ASSERT_TRUE(runNext(true)) << "the load never ended";
        began |= service->isLoading();
    }
    ASSERT_EQ(service->initializationError(), "There is no network connection. Retry the download.");
    // The request comes just as the failed load ends. It must start a new load rather than be
    // dropped as part of the load still marked running.
    state->loadSpeechModelAgain();
    EXPECT_EQ(background.size(), 1u) << "the request is taken for the load that has just ended";
    drain();
    EXPECT_TRUE(state->isModelLoaded());
}

TEST_F(DictationFlowTest, WhatGetsPastedAndRemembered) {
    loadModel();
    struct Case {
        const char* text;
        std::optional<FrontmostApplication> app;
        std::vector<std::string> pasteCalls;
        std::optional<std::string> history;
        std::string appName;
    };
    // A recognized text that already ends with a space is pasted as it is, and its history entry
    // is trimmed. With no frontmost application, the entry is named "Unknown" and has no bundle
    // ID.
    const Case cases[] = {
        {"ends with a space ",
         frontmost,
         {"note", "paste [ends with a space ]", "forget"},
         "ends with a space",
         "Editor"},
        {"no app", std::nullopt, {"note", "paste [no app ]", "forget"}, "no app", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        paste.calls.clear();
        frontmost = c.app;
        const auto before = state->transcriptHistory().size();
        recorder.captured = CapturedAudio{audio(1.0, 0.1f), {}, false};
        recognizer.answers = {c.text};
        state->startRecording(kPressedAt);
        drain();
        state->stopRecording(after(1.0));
        drain();
        EXPECT_EQ(paste.calls, c.pasteCalls);
        if (c.history) {
            ASSERT_EQ(state->transcriptHistory().size(), before + 1);
            EXPECT_EQ(state->transcriptHistory()[0].text, *c.history);
            EXPECT_EQ(state->transcriptHistory()[0].appName, c.appName);
            EXPECT_EQ(state->transcriptHistory()[0].bundleID.has_value(), c.app.has_value());
        } else {
            EXPECT_EQ(state->transcriptHistory().size(), before);
        }
    }
}

TEST_F(DictationFlowTest, ASlowStartPlaysTheCueAtOnceAndAQuickStopPlaysNone) {
    loadModel();
    // The start completes 100 ms after the press, already past the 60 ms mark, so the cue plays at
    // once.
    willCapture(1.0, "x");
    state->startRecording(kPressedAt);
    hostTime = after(0.1);
    drain();
    advance(0);
    EXPECT_EQ(startCues, 1);
    state->stopRecording(after(1.0));
    drain();

    willCapture(1.0, "x");
    state->startRecording(after(2.0));
    hostTime = after(2.01);
    drain();
    state->stopRecording(after(2.03));
    advance(0.1);
    // The start completes 10 ms after the press and the stop comes at 30 ms, before the cue is due
    // at 60 ms, so no second cue plays.
    EXPECT_EQ(startCues, 1) << "the recording ended before its cue was due";
}

TEST_F(DictationFlowTest, TheRecordingLimitEndsTheDictationAsIfReleased) {
    loadModel();
    willCapture(2.0, "a long one");
    state->startRecording(kPressedAt);
    drain();
    hostTime = after(3600);
    // Starting the recorder installed a limit handler; calling it ends the dictation as a release
    // would.
    ASSERT_TRUE(recorder.limitHandler);
    recorder.limitHandler();
    drain();
    EXPECT_FALSE(state->isRecording() || state->isProcessing());
    EXPECT_EQ(paste.calls, (std::vector<std::string>{"note", "paste [a long one ]", "forget"}));
    // The later release of the held key finds nothing to stop.
    state->stopRecording(after(3601));
    EXPECT_TRUE(background.empty());
}

TEST_F(DictationFlowTest, KeepingTheMicrophoneOpen) {
    struct Case {
        bool stored, authorized;
        std::vector<std::string> atLaunch;
    };
    // The input is always applied first. With access granted, the stored setting decides between
    // keeping the microphone open and closing it. Without access, a stored true does neither. The
    // service's wish follows the stored value in every case.
    const Case cases[] = {
        {false, true, {"apply input", "close"}},
        {true, true, {"apply input", "keep open"}},
        {true, false, {"apply input"}},
        {false, false, {"apply input", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + std::to_string(c.authorized));
        recorder.calls.clear();
        defaults.setBool(AppState::keepMicOpenKey, c.stored);
        authorized = c.authorized;
        state->prepareMicrophone();
        EXPECT_EQ(recorder.calls, c.atLaunch);
        EXPECT_EQ(service->wantsMicOpen, c.stored);
    }

    recorder.calls.clear();
    authorized = false;
    state->setKeepMicOpen(true);
    // Without access, turning the setting on only records the wish.
    EXPECT_TRUE(recorder.calls.empty()) << "without access the microphone waits for the next start";
    authorized = true;
    state->setKeepMicOpen(true);
    state->setKeepMicOpen(false);
    // With access, turning the setting on opens the microphone and turning it off closes it. The
    // stored value ends false.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"keep open", "close"}));
    EXPECT_EQ(defaults.boolValue(AppState::keepMicOpenKey), false);
}

TEST_F(DictationFlowTest, AFailedDictationIsKeptAndRetried) {
    loadModel();
    recorder.captured = CapturedAudio{audio(2.0, 0.1f), {}, false};
    // Both answers fail in the fake recognizer, so the dictation is kept as failed with the
    // recognizer's reason.
    recognizer.answers = {"!", "!"};
    state->startRecording(kPressedAt);
    drain();
    state->stopRecording(after(2.0));
    drain();
    EXPECT_EQ(state->error(), TranscriptionService::failedSentence);
    ASSERT_EQ(store->failed().size(), 1u);
    EXPECT_EQ(store->failed()[0].reason, "the recognizer broke");
    EXPECT_EQ(store->failed()[0].appName, "Editor");

    const auto kept = store->failed()[0];
    recognizer.answers = {"!", "!"};
    state->retry(kept);
    // The second retry comes while the first is still queued, so only one background job exists.
    state->retry(kept);  // already retrying: nothing more
    EXPECT_EQ(background.size(), 1u);
    drain();
    // A failed retry prefixes the kept reason with "Retry failed: ".
    EXPECT_EQ(store->failed()[0].reason, "Retry failed: the recognizer broke");

    recognizer.answers = {""};
    state->retry(kept);
    drain();
    // An empty answer replaces the kept reason with stillNoWordsReason.
    EXPECT_EQ(store->failed()[0].reason, AppState::stillNoWordsReason);

    paste.calls.clear();
    recognizer.answers = {"at last"};
    // A successful retry removes the dictation from the store and copies the text to the clipboard
    // instead of pasting it. Its history entry has no bundle ID.
    state->retryAllFailed();
    drain();
    EXPECT_TRUE(store->failed().empty());
    EXPECT_TRUE(store->retryingIDs().empty());
    EXPECT_EQ(paste.calls, (std::vector<std::string>{"copy [at last]"}));
    EXPECT_EQ(state->transcriptHistory()[0].text, "at last");
    EXPECT_EQ(state->transcriptHistory()[0].bundleID, std::nullopt);
    EXPECT_EQ(state->error(), TranscriptionService::failedSentence) << "a retry leaves the error alone";
}

}  // namespace
}  // namespace vesk
