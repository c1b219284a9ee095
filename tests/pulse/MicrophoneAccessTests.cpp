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

const char* kNoServer =
    "Microphone access is off: the sound server can't be reached. Start the sound server (PulseAudio or "
    "PipeWire), then try again.";
const char* kInputGone =
    "Microphone access is off: the chosen input is gone. Pick another input in Vesk's mic menu.";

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
    serviceDeps.microphoneDenied = [&] { return access.deniedError(); };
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

    // An input that does not exist is named as gone.
    try {
        access.open("vesk_no_such_source", [] {});
        FAIL() << "opened an input that does not exist";
    } catch (const TranscriptionError& error) {
        EXPECT_STREQ(error.what(), kInputGone);
    }
    EXPECT_TRUE(access.isAuthorized()) << "the default input still opens";

    // Without the sound server the input cannot be opened: the recorder's open fails, saying
    // so, and the next start is refused with the same cause before the recorder is asked.
    daemon.stop();
    state.startRecording(recorder.hostTime());
    EXPECT_FALSE(state.isRecording());
    EXPECT_EQ(state.error(), kNoServer);
    EXPECT_FALSE(access.isAuthorized());
    try {
        service.startRecording(recorder.hostTime());
        FAIL() << "started without access";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::microphonePermissionDenied);
        EXPECT_STREQ(error.what(), kNoServer);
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
