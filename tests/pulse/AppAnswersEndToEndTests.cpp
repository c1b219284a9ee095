// What the user sees when a press cannot record or a download goes wrong, end
// to end on a private desktop: the dictation wired as the application wires it
// (with the delegate and the real recording pill), the shortcut typed through
// XTest, the private PulseAudio daemon, and the fake model hub failing on
// purpose.
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "app/App/AppDelegate.hpp"
#include "app/App/PillOverlay.hpp"
#include "app/AppEnvironment.hpp"
#include "app/Models/AppState.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Settings/SettingsView.hpp"
#include "platform/audio/pulse/PulseAudioSystem.hpp"
#include "tests/pulse/DesktopSession.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/DictationSession.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using tessaphone::testing::DictationSession;
using tessaphone::testing::FakeModelHub;

/// The application's dictation with its delegate and recording pill, on the
/// session's desktop.
class AppAnswersEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.problem().empty()) GTEST_SKIP() << session.problem();
        session.applyEnvironment();
        app = testing::makeDesktopApplication<QApplication>();
        defaults = testing::makeQuietSettings(session);
        defaults->setBool(AppDelegate::hasLaunchedBeforeKey, true);
    }

    void TearDown() override {
        if (environment) environment->onRecordingStarted = nullptr;
        delegate.reset();
        observer.reset();
        environment.reset();
        app.reset();
    }

    /// Makes the environment and the delegate with the real pill, and launches them.
    void launch() {
        environment = std::make_unique<AppEnvironment>(testing::desktopOptions(session, *defaults));
        observer = std::make_unique<AppStateObserver>(environment->appState());

        AppDelegate::Dependencies deps;
        deps.state = &environment->appState();
        deps.observer = observer.get();
        deps.hotkeys = &environment->hotkeys();
        deps.defaults = defaults.get();
        deps.launchDictation = [this] { environment->launch(); };
        deps.makeOverlay = [this] {
            auto overlay = std::make_unique<PillOverlay>([] { return std::optional<pid_t>(); });
            pill = overlay.get();
            return overlay;
        };
        delegate = std::make_unique<AppDelegate>(deps);
        environment->onRecordingStarted = [this](uint64_t pressedAt) {
            delegate->recordingStarted(pressedAt);
        };
        delegate->applicationDidFinishLaunching();
    }

    AppState& state() { return environment->appState(); }
    TranscriptionService& service() { return environment->transcriptionService(); }

    template <class Done>
    bool pumpUntil(Done done, std::chrono::milliseconds limit) {
        return testing::pumpUntil(done, limit, [this] {
            QCoreApplication::processEvents();
            if (also) also();
        });
    }
    /// Waits until the load under way has ended, and says whether the model is loaded.
    bool waitForLoad() {
        EXPECT_TRUE(pumpUntil(
            [&] {
                return !service().isLoading() &&
                       (service().isModelLoaded() || service().initializationError());
            },
            120s));
        return service().isModelLoaded();
    }
    /// The line the pill shows, when it shows one.
    std::string pillLine() const {
        if (!pill || !pill->controller().isShowing()) return {};
        return pill->controller().hosting().noticeText().toStdString();
    }
    /// Presses the shortcut (again, should the listener's grab not be back yet on a loaded machine)
    /// until the pill answers with a line.
    std::string pressForAnswer() {
        for (int press = 0; press < 5; ++press) {
            const auto answers = state().pressAnswerCount();
            session.key(DictationSession::rightAltKeycode, true);
            const bool answered =
                pumpUntil([&] { return state().pressAnswerCount() != answers && !pillLine().empty(); }, 5s);
            session.key(DictationSession::rightAltKeycode, false);
            if (answered) return pillLine();
        }
        return {};
    }
    std::string modelFile(const std::string& file) const {
        return FakeModelHub::resolvePath(tessaphone::remotePath(tessaphone::Repo::parakeetUnified), "main",
                                         file);
    }
    std::string listing() const {
        return FakeModelHub::treePath(tessaphone::remotePath(tessaphone::Repo::parakeetUnified), "main");
    }

    DictationSession session;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<platform::desktop::UserDefaults> defaults;
    std::unique_ptr<AppEnvironment> environment;
    std::unique_ptr<AppStateObserver> observer;
    std::unique_ptr<AppDelegate> delegate;
    PillOverlay* pill = nullptr;
    std::function<void()> also;
};

TEST_F(AppAnswersEndToEndTest, APressDuringTheDownloadIsAnsweredOnThePillAndItsMessageGoesWithTheLoad) {
    // The encoder's weights stop coming after a few bytes, so the download stays under way.
    FakeModelHub::Fault held;
    held.holdAfterBytes = 8;
    session.hub().addFault(modelFile("parakeet_unified_encoder_int8.mlmodelc/weights/weight.bin"), held);
    int64_t listedBytes = 0;
    also = [&] {
        if (environment) listedBytes = std::max(listedBytes, service().downloadTotalBytes());
    };
    launch();
    session.hub().waitForHeldBodies(1);
    ASSERT_TRUE(pumpUntil([&] { return service().isDownloading(); }, 10s));

    session.window().announceAsActive("editor", "org.example.Editor", 4242);
    const std::string line = pressForAnswer();
    EXPECT_TRUE(line.starts_with("The speech model is still downloading (")) << line;
    EXPECT_TRUE(line.ends_with(" %)")) << line;
    EXPECT_EQ(state().error(), line) << "the popover says the same";
    EXPECT_FALSE(state().isRecording());

    // The line goes after a few seconds.
    EXPECT_TRUE(pumpUntil([&] { return !pill->controller().isShowing(); }, 15s));

    // The download ends and the model loads: the press's message is gone with it.
    session.hub().releaseHeldBodies();
    ASSERT_TRUE(waitForLoad()) << service().initializationError().value_or("");
    EXPECT_TRUE(pumpUntil([&] { return !state().error(); }, 5s)) << state().error().value_or("");
    EXPECT_GT(listedBytes, 0) << "the listing's size was published";
    EXPECT_EQ(session.window().pastes(), 0) << "nothing is pasted";
    EXPECT_TRUE(state().transcriptHistory().empty());
}

TEST_F(AppAnswersEndToEndTest, APressWithoutTheSoundServerIsAnsweredOnThePill) {
    launch();
    ASSERT_TRUE(waitForLoad()) << service().initializationError().value_or("");
    session.window().announceAsActive("editor", "org.example.Editor", 4242);

    session.pulse().stop();
    EXPECT_EQ(pressForAnswer(), "The sound server can't be reached");
    EXPECT_FALSE(state().isRecording());
    EXPECT_EQ(session.window().pastes(), 0) << "nothing is pasted";
    EXPECT_TRUE(state().recordings().failed().empty()) << "no audio was captured, so nothing is kept";
    ASSERT_TRUE(state().error());

    // The server comes back: the popover's message that it can't be reached goes without a press.
    ASSERT_TRUE(session.pulse().restart()) << session.pulse().problem();
    EXPECT_TRUE(pumpUntil([&] { return !state().error(); }, 10s)) << state().error().value_or("");
}

TEST_F(AppAnswersEndToEndTest, AHubThatAcceptsAndNeverAnswersFailsTheLoadWithItsReasonAndTheRetryWorks) {
    FakeModelHub::Fault silent;
    silent.holdAnswer = true;
    silent.times = -1;
    session.hub().addFault(listing(), silent);
    const double saved = tessaphone::HFClient::answerTimeout();
    tessaphone::HFClient::setAnswerTimeout(0.5);
    launch();
    // Nothing has arrived: the popover and Settings say the download waits for the server, not "0%".
    EXPECT_TRUE(pumpUntil([&] { return service().isDownloading() && service().isAwaitingServer(); }, 10s));
    EXPECT_EQ(SettingsView::modelStatus(service()).toStdString(), "Waiting for the model server");
    const bool loaded = waitForLoad();
    tessaphone::HFClient::setAnswerTimeout(saved);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(service().initializationError(), "The model server didn't answer in time. Retry the download.");
    EXPECT_EQ(session.hub().requestCount(listing()), 2u) << "a silent listing is tried once more, no further";

    // The hub answers again: "Download it again" loads the model.
    session.hub().clearFaults();
    session.hub().releaseHeldBodies();
    environment->loadSpeechModelAgain();
    ASSERT_TRUE(pumpUntil([&] { return service().isLoading(); }, 10s) || service().isModelLoaded());
    EXPECT_TRUE(waitForLoad()) << service().initializationError().value_or("");
}

TEST_F(AppAnswersEndToEndTest, AListingAnsweredWithAServerErrorReadsAsTheServersRefusal) {
    auto failing = tessaphone::testing::jsonBody(R"({"error":"Internal Error"})", 500);
    session.hub().addFault(listing(), failing);
    launch();
    ASSERT_FALSE(waitForLoad());
    EXPECT_EQ(service().initializationError(),
              "The model server refused the download (HTTP 500). Retry the download.");
    EXPECT_EQ(session.hub().requestCount(listing()), 4u) << "tried again as a file is";
}

/// Runs `pactl` against the session's daemon; its output, or nothing when it failed.
std::optional<std::string> pactl(DictationSession& session, std::vector<std::string> arguments) {
    const auto program = tessaphone::testing::findProgram("pactl");
    if (program.empty()) return std::nullopt;
    tessaphone::testing::ChildProcess::Options options;
    options.arguments = {program.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment["PULSE_SERVER"] = session.audioServer();
    options.outputFile = session.runtimeDir() / "pactl.log";
    tessaphone::testing::ChildProcess child(options);
    if (child.waitForExit(10s) != 0) return std::nullopt;
    return child.output();
}

TEST_F(AppAnswersEndToEndTest, TheChosenMicrophoneIsRecordedByNameAndTheDesktopsDefaultInputStays) {
    // A second input that hears the sink the sentence plays into, chosen in Vesk; the desktop's default
    // input is another one, which hears nothing.
    if (!pactl(session, {"load-module", "module-remap-source", "master=vesk_test_sink.monitor",
                         "source_name=vesk_test_remap"}))
        GTEST_SKIP() << "pactl cannot add a source here";
    ASSERT_TRUE(pactl(session, {"set-default-source", "vesk_test_mic"}));
    defaults->setString("selectedMicUID", "vesk_test_remap");

    launch();
    ASSERT_TRUE(waitForLoad()) << service().initializationError().value_or("");
    session.window().announceAsActive("editor", "org.example.Editor", 4242);

    bool recording = false;
    for (int press = 0; press < 5 && !recording; ++press) {
        session.key(DictationSession::rightAltKeycode, true);
        recording = pumpUntil([&] { return state().isRecording(); }, 5s);
        if (!recording) session.key(DictationSession::rightAltKeycode, false);
    }
    ASSERT_TRUE(recording) << state().error().value_or("");
    bool played = false;
    std::thread speaker([&] {
        session.play(DictationSession::sentence);
        played = true;
    });
    pumpUntil([&] { return played; }, 30s);
    speaker.join();
    pumpUntil([] { return false; }, 300ms);
    session.key(DictationSession::rightAltKeycode, false);
    const auto pasted = session.waitForPaste(30s, [&] { QCoreApplication::processEvents(); });
    EXPECT_EQ(pasted, std::string(DictationSession::sentence) + " ") << state().error().value_or("");

    // The default input is what the desktop set, after the start, the recording and a moment more.
    pumpUntil([] { return false; }, 1500ms);
    platform::audio::PulseAudioSystem audio("Vesk test observer", session.audioServer());
    std::optional<uint32_t> testMic;
    for (const auto& device : audio.inputDevices())
        if (device.uid == "vesk_test_mic") testMic = device.id;
    ASSERT_TRUE(testMic);
    EXPECT_EQ(audio.defaultInputDevice(), testMic);
}

TEST_F(AppAnswersEndToEndTest, EachDeviceChangeIsHandledOnceAlsoAfterTheServerCameBack) {
    environment = std::make_unique<AppEnvironment>(testing::desktopOptions(session, *defaults));
    tessaphone::testing::CapturedFileDescriptor log;
    auto count = [&](const std::string& line) {
        const std::string text = log.contents();
        size_t found = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
            ++found;
        return found;
    };
    const std::string changed = "[Vesk] Audio devices changed, refreshing and re-applying selected input";
    // What a change brings in is queued at once, every handler's share together; a moment more shows all.
    auto handled = [&](size_t changes) {
        pumpUntil([&] { return count(changed) >= changes; }, 10s);
        pumpUntil([] { return false; }, 500ms);
    };

    // A microphone is plugged in: one change, one refresh.
    ASSERT_TRUE(pactl(session, {"load-module", "module-null-source", "source_name=vesk_test_plugged"}));
    handled(1);
    EXPECT_EQ(count(changed), 1u);
    EXPECT_EQ(count("[Vesk] Found "), 1u);
    EXPECT_EQ(state().availableInputDevices().size(), 2u);

    // The sound server restarts: its devices are announced once by the new connection.
    ASSERT_TRUE(session.pulse().restart()) << session.pulse().problem();
    handled(2);
    EXPECT_EQ(count(changed), 2u);
    EXPECT_EQ(count("[Vesk] Found "), 2u);
    EXPECT_EQ(state().availableInputDevices().size(), 1u) << "the new server has only its own microphone";
}

}  // namespace
}  // namespace vesk
