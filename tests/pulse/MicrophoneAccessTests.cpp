// Microphone access on a real PulseAudio daemon: there is no per-application
// permission, so access counts as authorised unless opening the input fails,
// which reads as denied and reaches the user as the permission sentence.
#include <gtest/gtest.h>

#include "app/Models/AppState.hpp"
#include "app/Services/AudioRecorder.hpp"
#include "app/Services/MicrophoneAccess.hpp"
#include "app/Services/TranscriptionError.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "platform/audio/pulse/PulseAudioSystem.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/PulseAudioDaemon.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;
using tessaphone::testing::TemporaryDirectory;

const char* kDenied =
    "Microphone access is off. Turn it on in System Settings \u2192 Privacy & Security \u2192 Microphone.";

TEST(MicrophoneAccessTest, AnInputThatCannotBeOpenedReadsAsDeniedUntilItOpensAgain) {
    tessaphone::testing::PulseAudioDaemon daemon;
    if (!daemon.isRunning()) GTEST_SKIP() << "No PulseAudio daemon: " << daemon.problem();
    TemporaryDirectory dir;
    platform::audio::PulseAudioSystem audio("Vesk tests", daemon.server());
    MicrophoneAccess access(audio);
    platform::concurrency::ManualClock clock;
    AudioRecorder recorder(access, audio);
    AudioRecorderAdapter adapter(recorder);
    ScriptedRecognizer recognizer;
    auto engine = makeScriptedEngine(dir / "models", clock, recognizer);
    RecordingStore store(dir / "Recordings");
    TranscriptionService::Dependencies serviceDeps;
    serviceDeps.store = &store;
    serviceDeps.engine = engine.get();
    serviceDeps.recorder = &adapter;
    serviceDeps.microphoneAuthorized = [&] { return access.isAuthorized(); };
    TranscriptionService service(serviceDeps);
    service.initialize(false);
    ASSERT_TRUE(service.isModelLoaded());
    platform::desktop::UserDefaults defaults(dir / "settings.json");
    auto hotkeys = makeFakeHotkeys(clock);
    AppState::Dependencies stateDeps;
    stateDeps.defaults = &defaults;
    stateDeps.hotkeys = hotkeys.get();
    stateDeps.service = &service;
    stateDeps.clock = &clock;
    AppState state(stateDeps);

    // A dictation on the open input.
    EXPECT_TRUE(access.isAuthorized());
    state.startRecording(recorder.hostTime());
    EXPECT_TRUE(state.isRecording()) << state.error().value_or("");
    state.cancelRecording();

    // Without the sound server the input cannot be opened: the recorder's open fails as denied,
    // and the next start is refused before the recorder is asked.
    daemon.stop();
    state.startRecording(recorder.hostTime());
    EXPECT_FALSE(state.isRecording());
    EXPECT_EQ(state.error(), kDenied);
    EXPECT_FALSE(access.isAuthorized());
    try {
        service.startRecording(recorder.hostTime());
        FAIL() << "started without access";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::microphonePermissionDenied);
        EXPECT_STREQ(error.what(), kDenied);
    }

    // Once the input opens again, access is back.
    ASSERT_TRUE(daemon.restart()) << daemon.problem();
    EXPECT_TRUE(access.isAuthorized());
    state.startRecording(recorder.hostTime());
    EXPECT_TRUE(state.isRecording()) << state.error().value_or("");
    EXPECT_EQ(state.error(), std::nullopt);
    state.cancelRecording();
}

}  // namespace
}  // namespace vesk
