// One dictation end to end, wired as the application wires it: the shortcut
// typed through XTest on a private X server, the tone sentence played into the
// PulseAudio sink that the microphone listens to, the tone models downloaded
// from the fake hub and run by the real recognizer, and the text pasted into
// another client's focused window through the Qt clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "app/AppEnvironment.hpp"
#include "app/Models/AppState.hpp"
#include "app/Models/ClipboardPaster.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "platform/desktop/UserDefaults.hpp"
#include "tests/pulse/DesktopSession.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/DictationSession.hpp"
#include "toolkit/Repo.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using tessaphone::testing::DictationSession;

class DictationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.problem().empty()) GTEST_SKIP() << session.problem();
        session.applyEnvironment();
        app = testing::makeDesktopApplication<QGuiApplication>();
        defaults = testing::makeQuietSettings(session);
    }

    AppEnvironment::Options options() { return testing::desktopOptions(session, *defaults); }

    /// Runs the Qt events until `done`, at most `limit`.
    template <class Done>
    bool pumpUntil(Done done, std::chrono::milliseconds limit) {
        return testing::pumpUntil(done, limit, [this] { pump(); });
    }
    /// Launches the environment and waits until the model has loaded.
    void launchAndLoad(AppEnvironment& environment) {
        environment.launch();
        waitForModel(environment.transcriptionService());
    }
    void waitForModel(TranscriptionService& service) {
        ASSERT_TRUE(pumpUntil(
            [&] {
                return !service.isLoading() && (service.isModelLoaded() || service.initializationError());
            },
            60s));
        ASSERT_TRUE(service.isModelLoaded()) << service.initializationError().value_or("");
    }
    void pump() {
        QCoreApplication::processEvents();
        if (also) also();
    }
    /// Waits until the load under way (or asked for and about to start) has ended.
    void waitForLoadToEnd(TranscriptionService& service) {
        // The service announces each change before making it, on the main thread, which runs only
        // while this pumps: the announcement of a load's end still sees it loading, however quickly
        // the load ran or however late it began.
        bool began = service.isLoading();
        auto announce = service.willChange;
        service.willChange = [&] {
            began |= service.isLoading();
            if (announce) announce();
        };
        const bool ended = pumpUntil([&] { return began && !service.isLoading(); }, 180s);
        service.willChange = announce;
        ASSERT_TRUE(ended) << (began ? "the load did not end" : "no load began");
    }
    /// Holds the shortcut while `text` plays into the microphone; the text pasted, if any.
    std::optional<std::string> dictate(AppState& state, std::string_view text) {
        session.key(DictationSession::rightAltKeycode, true);
        if (!pumpUntil([&] { return state.isRecording(); }, 10s)) {
            session.key(DictationSession::rightAltKeycode, false);
            ADD_FAILURE() << "no recording: " << state.error().value_or("");
            return std::nullopt;
        }
        bool played = false;
        std::thread speaker([&] {
            session.play(text);
            played = true;
        });
        pumpUntil([&] { return played; }, 30s);
        speaker.join();
        pumpUntil([] { return false; }, 300ms);
        session.key(DictationSession::rightAltKeycode, false);
        return session.waitForPaste(30s, [&] { pump(); });
    }

    DictationSession session;
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<platform::desktop::UserDefaults> defaults;
    std::function<void()> also;
};

size_t recordingsIn(const std::filesystem::path& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().extension() == ".caf";
    return count;
}

TEST_F(DictationEndToEndTest, AHeldShortcutDictatesIntoTheFocusedWindow) {
    AppEnvironment environment(options());
    auto& state = environment.appState();
    auto& service = environment.transcriptionService();

    // The model is downloaded from the hub, with progress, and loaded.
    bool sawDownloading = false;
    std::vector<double> progress;
    also = [&] {
        sawDownloading |= service.isDownloading();
        if (progress.empty() || progress.back() != service.downloadProgress())
            progress.push_back(service.downloadProgress());
    };
    environment.launch();
    ASSERT_TRUE(pumpUntil(
        [&] { return !service.isLoading() && (service.isModelLoaded() || service.initializationError()); },
        60s));
    ASSERT_TRUE(service.isModelLoaded()) << service.initializationError().value_or("");
    also = {};
    EXPECT_TRUE(sawDownloading);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.back(), 0.0) << "progress was published";
    EXPECT_TRUE(std::filesystem::exists(session.modelFolder() / "vocab.json"));
    ASSERT_TRUE(environment.isListening());

    session.window().announceAsActive("editor", "org.example.Editor", 4242);
    environment.clipboard().setString("the user's clipboard");

    session.key(DictationSession::rightAltKeycode, true);
    ASSERT_TRUE(pumpUntil([&] { return state.isRecording(); }, 10s)) << state.error().value_or("");
    bool played = false;
    std::thread speaker([&] {
        session.play(DictationSession::sentence);
        played = true;
    });
    pumpUntil([&] { return played; }, 30s);
    speaker.join();
    pumpUntil([] { return false; }, 300ms);
    session.key(DictationSession::rightAltKeycode, false);

    const auto pasted = session.waitForPaste(30s, [&] { pump(); });
    EXPECT_EQ(pasted, std::string(DictationSession::sentence) + " ") << state.error().value_or("");
    EXPECT_EQ(session.window().pastes(), 1);
    ASSERT_TRUE(pumpUntil([&] { return !state.isProcessing(); }, 10s));
    EXPECT_EQ(state.error(), std::nullopt);
    ASSERT_FALSE(state.transcriptHistory().empty());
    EXPECT_EQ(state.transcriptHistory().front().text, DictationSession::sentence);
    EXPECT_EQ(state.transcriptHistory().front().appName, "org.example.Editor");
    EXPECT_EQ(state.totalWordsTranscribed(), 4);

    // The user's clipboard comes back, and the recording is not kept.
    ASSERT_TRUE(pumpUntil([&] { return !environment.paster().isRestorePending(); }, 10s));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "the user's clipboard");
    EXPECT_TRUE(state.recordings().failed().empty());
    EXPECT_EQ(recordingsIn(session.dataHome() / "Vesk" / "Recordings"), 0u);
}

TEST_F(DictationEndToEndTest, AKeptRecordingIsRetriedAndTheModelDownloadedAgain) {
    // A recording that the last run left behind is offered for a retry.
    const auto folder = session.dataHome() / "Vesk" / "Recordings";
    std::filesystem::create_directories(folder);
    tessaphone::testing::writeAudioFile(folder / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.caf",
                                        platform::audio::AudioFile::FileType::caf,
                                        platform::audio::AudioFile::SampleFormat::int16, 16000,
                                        {session.toneAudio("seven wise owls").samples});
    AppEnvironment environment(options());
    auto& state = environment.appState();
    ASSERT_EQ(state.recordings().failed().size(), 1u);
    launchAndLoad(environment);

    state.retry(state.recordings().failed()[0]);
    ASSERT_TRUE(pumpUntil([&] { return state.recordings().failed().empty(); }, 30s))
        << state.recordings().failed()[0].reason;
    ASSERT_FALSE(state.transcriptHistory().empty());
    EXPECT_EQ(state.transcriptHistory().front().text, "seven wise owls");
    EXPECT_EQ(state.transcriptHistory().front().appName, "Unknown");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "seven wise owls");
    EXPECT_EQ(recordingsIn(folder), 0u);

    // "Download it again" fetches the model anew, showing the download, and loads it.
    auto& service = environment.transcriptionService();
    const auto decoder = tessaphone::testing::FakeModelHub::resolvePath(
        tessaphone::remotePath(tessaphone::Repo::parakeetUnified), "main",
        "parakeet_unified_decoder.mlmodelc/model.mil");
    const auto before = session.hub().requestCount(decoder);
    bool sawDownloading = false;
    also = [&] { sawDownloading |= service.isDownloading(); };
    environment.loadSpeechModel(true);
    waitForLoadToEnd(service);
    waitForModel(service);
    EXPECT_TRUE(sawDownloading);
    EXPECT_EQ(session.hub().requestCount(decoder), before + 1);
}

/// The requests for one file of the model.
std::vector<tessaphone::testing::FakeModelHub::RecordedRequest> requestsFor(DictationSession& session,
                                                                            const std::string& file) {
    const auto path = tessaphone::testing::FakeModelHub::resolvePath(
        tessaphone::remotePath(tessaphone::Repo::parakeetUnified), "main", file);
    std::vector<tessaphone::testing::FakeModelHub::RecordedRequest> found;
    for (auto& request : session.hub().requests())
        if (request.path == path && request.method == "GET") found.push_back(std::move(request));
    return found;
}

TEST_F(DictationEndToEndTest, AnInterruptedDownloadResumesWhenAskedAgainWithoutARestart) {
    // The encoder's weights break off mid-way on every attempt: the first load fails with part of the
    // file on disk.
    const std::string weights = "parakeet_unified_encoder_int8.mlmodelc/weights/weight.bin";
    const std::string complete = "parakeet_unified_decoder.mlmodelc/model.mil";
    tessaphone::testing::FakeModelHub::Fault cut;
    cut.cutAfterBytes = 16;
    cut.times = -1;
    session.hub().addFault(tessaphone::testing::FakeModelHub::resolvePath(
                               tessaphone::remotePath(tessaphone::Repo::parakeetUnified), "main", weights),
                           cut);
    AppEnvironment environment(options());
    auto& state = environment.appState();
    auto& service = environment.transcriptionService();
    environment.launch();
    waitForLoadToEnd(service);
    ASSERT_FALSE(service.isModelLoaded());
    ASSERT_TRUE(service.initializationError());
    EXPECT_EQ(service.initializationError()->find("fresh copy"), std::string::npos)
        << "there never was a copy: " << *service.initializationError();
    EXPECT_TRUE(std::filesystem::exists(session.modelFolder() / complete)) << "complete files stay";

    // The hub goes down. A press of the shortcut starts the load again, which fails for the hub.
    session.hub().clearFaults();
    session.hub().stop();
    session.hub().clearRequests();
    // The key stays down until the press has reached the state: a press whose key is already up when
    // the main thread takes it is ignored. Only a press that never arrives is made again.
    bool pressed = false;
    for (int press = 0; press < 3 && !pressed; ++press) {
        session.key(DictationSession::rightAltKeycode, true);
        pressed = pumpUntil([&] { return state.error() == AppState::reloadingSentence; }, 30s);
        session.key(DictationSession::rightAltKeycode, false);
    }
    ASSERT_TRUE(pressed) << state.error().value_or("");
    // The load the press started fails at once (nothing listens on the hub's port): its reason replaces
    // the first load's, and no load runs any more.
    const std::string refused = "The model server refused the connection. Retry the download.";
    ASSERT_TRUE(
        pumpUntil([&] { return !service.isLoading() && service.initializationError() == refused; }, 120s))
        << service.initializationError().value_or("");
    EXPECT_FALSE(state.isRecording());

    // Back up, "Download it again" resumes: the weights continue where they broke off, and the files
    // already complete are not fetched again. No load ran since the hub came back: the requests it
    // recorded are this load's.
    session.hub().restart();
    environment.loadSpeechModelAgain();
    waitForLoadToEnd(service);
    ASSERT_TRUE(service.isModelLoaded()) << service.initializationError().value_or("");
    EXPECT_TRUE(requestsFor(session, complete).empty());
    const auto resumed = requestsFor(session, weights);
    ASSERT_FALSE(resumed.empty());
    ASSERT_TRUE(resumed.front().header("Range"));
    EXPECT_NE(*resumed.front().header("Range"), "bytes=0-");
    EXPECT_EQ(std::filesystem::exists(session.modelFolder() / (weights + ".partial")), false);
}

TEST_F(DictationEndToEndTest, AFailedFreshDownloadPutsThePreviousModelBackToWork) {
    AppEnvironment environment(options());
    auto& state = environment.appState();
    auto& service = environment.transcriptionService();
    launchAndLoad(environment);
    session.window().announceAsActive("editor", "org.example.Editor", 4242);

    // Offline, "Download Model Again" fails; the model it set aside comes back and is loaded again.
    session.hub().stop();
    environment.loadSpeechModel(true);
    waitForLoadToEnd(service);
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_EQ(service.initializationError(), std::nullopt);
    EXPECT_TRUE(service.refreshFailed()) << "the settings say that the new download failed";
    EXPECT_TRUE(std::filesystem::exists(session.modelFolder() / "vocab.json"));
    EXPECT_FALSE(std::filesystem::exists(session.modelFolder().string() + ".previous"));

    EXPECT_EQ(dictate(state, DictationSession::sentence), std::string(DictationSession::sentence) + " ")
        << state.error().value_or("");
}

TEST_F(DictationEndToEndTest, WithoutTheSoundServerThePressSaysSoAndDictationWorksOnceItIsBack) {
    AppEnvironment environment(options());
    auto& state = environment.appState();
    launchAndLoad(environment);
    session.window().announceAsActive("editor", "org.example.Editor", 4242);

    session.pulse().stop();
    session.key(DictationSession::rightAltKeycode, true);
    ASSERT_TRUE(pumpUntil([&] { return state.error().has_value(); }, 10s));
    session.key(DictationSession::rightAltKeycode, false);
    EXPECT_EQ(
        state.error(),
        "Microphone access is off: the sound server can't be reached. Start the sound server (PulseAudio "
        "or PipeWire), then try again.");
    EXPECT_FALSE(state.isRecording());

    ASSERT_TRUE(session.pulse().restart()) << session.pulse().problem();
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(dictate(state, DictationSession::sentence), std::string(DictationSession::sentence) + " ")
        << state.error().value_or("");
    EXPECT_EQ(state.error(), std::nullopt);
}

TEST_F(DictationEndToEndTest, AnAppStartedBeforeTheSoundServerDictatesOnceTheServerRuns) {
    session.pulse().stop();
    AppEnvironment environment(options());
    auto& state = environment.appState();
    launchAndLoad(environment);
    session.window().announceAsActive("editor", "org.example.Editor", 4242);

    // Without the server a press says so, as when the server goes away later.
    session.key(DictationSession::rightAltKeycode, true);
    ASSERT_TRUE(pumpUntil([&] { return state.error().has_value(); }, 10s));
    session.key(DictationSession::rightAltKeycode, false);
    EXPECT_EQ(state.pressAnswer(), "The sound server can't be reached");
    EXPECT_EQ(
        state.error(),
        "Microphone access is off: the sound server can't be reached. Start the sound server (PulseAudio "
        "or PipeWire), then try again.");

    // The server starts: the next press records, however soon it comes, and the text is pasted.
    ASSERT_TRUE(session.pulse().restart()) << session.pulse().problem();
    EXPECT_EQ(dictate(state, DictationSession::sentence), std::string(DictationSession::sentence) + " ")
        << state.error().value_or("");
    EXPECT_EQ(state.error(), std::nullopt);
    // Its devices are listed too, for the microphone menus.
    EXPECT_TRUE(pumpUntil([&] { return !state.availableInputDevices().empty(); }, 10s));
}

}  // namespace
}  // namespace vesk
