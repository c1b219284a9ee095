/*
 * Integration tests that drive PulseAudioSystem against the private PulseAudio daemon from the
 * test support code. They cover device listing and default selection, capture formats and time
 * stamps, and sound playback. They also cover the recorder's pre-roll and its reopening, and
 * reconnection when the server stops and comes back. The fixture skips a test when the daemon is
 * not running; otherwise it builds a fresh system on the daemon's server. Effects that arrive on
 * other threads are awaited by polling with eventually or a condition variable. Anything those
 * callbacks touch is guarded by a mutex or is atomic.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Services/AudioRecorder.hpp"
#include "platform/audio/AudioSystemError.hpp"
#include "platform/audio/pulse/PulseAudioSystem.hpp"
#include "platform/log/LogSink.hpp"
#include "platform/sys/HostTime.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/PulseAudioDaemon.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

/// Waits (at most `limit`, a safety net against a hang) until `condition` holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    // The deadline is fixed once. A condition that already holds returns true without sleeping.
    // The condition is polled every 5 ms, so a false result can come up to one poll after the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class PulseAudioSystemTests : public ::testing::Test {
protected:
    // GTEST_SKIP here keeps the test body from running, so the bodies below can use audio without
    // a null check.
    void SetUp() override {
        if (!daemon.isRunning()) {
            GTEST_SKIP() << "No PulseAudio daemon for the integration tests: " << daemon.problem();
        }
        // The system is bound to the test daemon's server address, so every test talks to that
        // daemon's sink and microphone source.
        audio = std::make_unique<PulseAudioSystem>("Vesk tests", daemon.server());
    }

    // Searches a fresh inputDevices() listing for the uid. It returns nullopt when no device has
    // that uid, and callers assert on that.
    std::optional<AudioInputDeviceInfo> device(const std::string& uid) {
        for (const auto& device : audio->inputDevices()) {
            if (device.uid == uid) {
                return device;
            }
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so audio is torn down before the daemon it is
    // connected to.
    tessaphone::testing::PulseAudioDaemon daemon;
    std::unique_ptr<PulseAudioSystem> audio;
};

TEST_F(PulseAudioSystemTests, ListsInputDevicesWithoutMonitorsAndSetsTheDefault) {
    const auto devices = audio->inputDevices();
    // The daemon offers a microphone source and a sink; only the source counts, so exactly one
    // device is expected.
    ASSERT_EQ(devices.size(), 1u) << "the sink's monitor is not an input device";
    EXPECT_EQ(devices[0].uid, "vesk_test_mic");
    EXPECT_FALSE(devices[0].name.empty());
    EXPECT_FALSE(devices[0].isBuiltIn);
    EXPECT_FALSE(devices[0].isBluetooth);
    EXPECT_NE(audio->defaultInputDevice(), devices[0].id) << "the monitor is the default at first";

    std::mutex lock;
    std::condition_variable changed;
    int changes = 0;
    // The callback may run on another thread, so the counter is changed under the lock and waiters
    // are woken.
    audio->onDevicesChanged([&] {
        std::lock_guard guard(lock);
        ++changes;
        changed.notify_all();
    });
    // The new default is checked right after the call, while its notification is awaited
    // separately below.
    audio->setDefaultInputDevice(devices[0].id);
    EXPECT_EQ(audio->defaultInputDevice(), devices[0].id);
    std::unique_lock guard(lock);
    // The predicate form covers a notification that fired before the wait began, and spurious
    // wakeups too.
    EXPECT_TRUE(changed.wait_for(guard, 10s, [&] { return changes > 0; })) << "the change is notified";
    guard.unlock();

    try {
        // An id 1000 past the only device is taken to name no device, so the setter must throw
        // with a nonzero code.
        audio->setDefaultInputDevice(devices[0].id + 1000);
        FAIL() << "an unknown device";
    } catch (const AudioSystemError& error) {
        EXPECT_NE(error.code(), 0);
    }
}

TEST_F(PulseAudioSystemTests, CapturesTheDefaultInputWithMonotonicTimeStamps) {
    // With no device name, the default input opens in that device's format, 48000 Hz stereo.
    auto stream = audio->open(std::nullopt, [] {});
    EXPECT_EQ(stream->sampleRate(), 48000);
    EXPECT_EQ(stream->channelCount(), 2u);

    std::mutex lock;
    std::vector<float> left;
    std::vector<uint64_t> stamps;
    const uint64_t before = platform::sys::monotonicNanoseconds();
    // Samples arrive interleaved in the first buffer, so the left sample of frame i is at index 2
    // × i.
    stream->start([&](std::span<const AudioBuffer> buffers, int64_t frames, const AudioTimeStamp& timeStamp) {
        std::lock_guard guard(lock);
        const auto* samples = static_cast<const float*>(buffers[0].data);
        for (int64_t i = 0; i < frames; ++i) {
            left.push_back(samples[2 * i]);
        }
        // Only time stamps flagged hostTimeValid are kept; the others carry no host time to check.
        if ((timeStamp.flags & AudioTimeStamp::hostTimeValid) != 0) {
            stamps.push_back(timeStamp.hostTime);
        }
    });
    // 24000 left samples at 48000 Hz is half a second of audio.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return left.size() >= 24000;
    })) << "half a second of audio arrives";
    stream->stop();
    const uint64_t after = platform::sys::monotonicNanoseconds();

    // The lock stays held while checking, so a late callback cannot change the vectors.
    std::lock_guard guard(lock);
    EXPECT_GT(tessaphone::testing::toneAmplitude(left, 440, 48000), 0.05) << "the sine playing into the sink";
    ASSERT_FALSE(stamps.empty());
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    // A buffer's host time may lie before start was called; up to one second earlier is allowed.
    EXPECT_GT(stamps.front(), before - 1'000'000'000);
    EXPECT_LE(stamps.back(), after);
}

TEST_F(PulseAudioSystemTests, CapturesANamedSourceInItsOwnFormat) {
    // A named source opens in its own format, 16000 Hz mono, rather than the default's 48000 Hz
    // stereo.
    auto stream = audio->open("vesk_test_mic", [] {});
    EXPECT_EQ(stream->sampleRate(), 16000);
    EXPECT_EQ(stream->channelCount(), 1u);
    std::atomic<int64_t> frames = 0;
    stream->start([&](std::span<const AudioBuffer> buffers, int64_t count, const AudioTimeStamp&) {
        // Frames count only when they come as one mono buffer. At 16000 Hz, 1600 frames is 0.1 s.
        if (buffers.size() == 1 && buffers[0].numberChannels == 1) {
            frames += count;
        }
    });
    EXPECT_TRUE(eventually([&] { return frames >= 1600; }));

    EXPECT_THROW(audio->open("no_such_source", [] {}), AudioSystemError);
}

TEST_F(PulseAudioSystemTests, PlaysASoundToItsEndOrUntilStopped) {
    auto sound = std::make_shared<SoundData>();
    sound->sampleRate = 48000;
    sound->channelCount = 1;
    // 4800 samples at 48000 Hz is 0.1 s, short enough to end well within eventually's limit.
    sound->samples = tessaphone::testing::sine(880, 48000, 4800, 0.2f);  // 0.1 s
    auto playing = audio->play(sound);
    EXPECT_TRUE(playing->isPlaying());
    EXPECT_TRUE(eventually([&] { return !playing->isPlaying(); })) << "ends by itself";

    // The same SoundData is reused; the first sound has already finished, and 480000 samples is 10
    // s.
    sound->samples = tessaphone::testing::sine(880, 48000, 480000, 0.2f);  // 10 s
    auto longSound = audio->play(sound);
    longSound->setVolume(0, 0.03);
    // After stop, isPlaying is checked at once, with no wait.
    longSound->stop();
    EXPECT_FALSE(longSound->isPlaying());

    // A sound nobody holds plays to its end and goes.
    sound->samples = tessaphone::testing::sine(880, 48000, 2400, 0.2f);
    // Only a weak_ptr is held, so expiry shows the system lets the sound go once it has played
    // out. 2400 samples is 0.05 s.
    std::weak_ptr<PlayingSound> dropped = audio->play(sound);
    EXPECT_TRUE(eventually([&] { return dropped.expired(); }));

    // An empty SoundData, with no samples and no rate set, must be refused.
    EXPECT_THROW(audio->play(std::make_shared<SoundData>()), AudioSystemError);
}

TEST_F(PulseAudioSystemTests, TheRecorderRecordsTheDefaultInputAndReopensWhenTheDefaultChanges) {
    // The recorder's state is observed only through its log messages, captured here for the test's
    // scope.
    tessaphone::testing::RecordingLogSink logs;
    platform::log::ScopedLogSink scopedLogs(logs);
    tessaphone::testing::TemporaryDirectory folder;
    auto logged = [&](const std::string& prefix) {
        for (const auto& entry : logs.entries()) {
            if (entry.message.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    };

    vesk::AudioRecorder recorder(*audio, *audio);
    recorder.setKeepOpen(true);
    // Keeping the microphone open makes the recorder open the default input, logged at 48000 Hz
    // stereo.
    ASSERT_TRUE(eventually([&] { return logged("Mic open: 48000 Hz, 2 ch"); }));
    std::this_thread::sleep_for(1s);  // let the kept-open microphone fill its pre-roll
    recorder.start(folder / "take.caf", recorder.hostTime());
    int64_t preRollMs = -1;
    // sscanf assigns only on a match, so the last matching entry wins, and preRollMs stays -1 when
    // none matches.
    for (const auto& entry : logs.entries()) {
        std::sscanf(entry.message.c_str(), "Recording from the open mic, %ld ms from before the press",
                    &preRollMs);
    }
    EXPECT_GE(preRollMs, 300) << "up to 450 ms before the press come from the kept-open microphone";
    // The pre-roll is cut at whole capture buffers, so it may reach a few ms past 450.
    EXPECT_LE(preRollMs, 500);
    std::this_thread::sleep_for(300ms);
    const auto atRelease = recorder.audioAtRelease(recorder.hostTime());
    const auto recording = recorder.stop();
    ASSERT_TRUE(recording);
    EXPECT_GE(recording->samples.size(), atRelease.size());
    // preRollMs × 16 is the pre-roll in 16000 Hz samples, for example 450 ms → 7200 samples; the
    // held 300 ms only adds to that.
    EXPECT_GE(recording->samples.size(), static_cast<size_t>(preRollMs * 16))
        << "the pre-roll and the time held";

    // The file read back must hold one channel equal to the returned samples, and the 440 Hz tone
    // at 16000 Hz.
    const auto file = tessaphone::testing::readAudioFile(recording->fileURL);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].size(), recording->samples.size());
    EXPECT_GT(tessaphone::testing::toneAmplitude(file[0], 440, 16000), 0.05);

    // A new default input moves the stream: the recorder reopens on it.
    const auto mic = device("vesk_test_mic");
    ASSERT_TRUE(mic);
    // Making the microphone source the default moves the stream. The recorder must log a reopen
    // and then the source's own format.
    audio->setDefaultInputDevice(mic->id);
    EXPECT_TRUE(eventually([&] { return logged("Reopening the mic: audio device changed"); }));
    EXPECT_TRUE(eventually([&] { return logged("Mic open: 16000 Hz, 1 ch"); }));
}

TEST_F(PulseAudioSystemTests, ConnectsAgainAfterTheServerRestarted) {
    std::atomic<int> configurationChanges = 0;
    // The configuration callback is counted, because losing the server must be reported through
    // it.
    auto stream = audio->open(std::nullopt, [&] { ++configurationChanges; });
    stream->start([](std::span<const AudioBuffer>, int64_t, const AudioTimeStamp&) {});

    ASSERT_TRUE(daemon.restart()) << daemon.problem();
    EXPECT_TRUE(eventually([&] { return configurationChanges > 0; })) << "the stream lost its server";
    // The stale stream is released before anything new is opened on the reconnected system.
    stream.reset();

    // inputDevices must answer from the restarted server without the test rebuilding the system.
    // At 48000 Hz, 4800 frames is 0.1 s.
    const auto devices = audio->inputDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uid, "vesk_test_mic");
    auto again = audio->open(std::nullopt, [] {});
    std::atomic<int64_t> frames = 0;
    again->start(
        [&](std::span<const AudioBuffer>, int64_t count, const AudioTimeStamp&) { frames += count; });
    EXPECT_TRUE(eventually([&] { return frames > 4800; }));
}

TEST_F(PulseAudioSystemTests, ASystemMadeBeforeTheServerRunsConnectsWhenItComesAndAnnouncesItsDevices) {
    // The fixture's system is dropped before the daemon stops, so only the systems made below face
    // the missing server.
    audio.reset();
    daemon.stop();
    try {
        // In the default mode, construction itself must fail, with the serverUnreachable cause.
        PulseAudioSystem refused("Vesk tests", daemon.server());
        FAIL() << "connected without a server";
    } catch (const AudioSystemError& error) {
        EXPECT_EQ(error.cause(), AudioSystemError::Cause::serverUnreachable) << error.what();
    }

    // Made to connect later, it starts without the server: calls fail as the server's absence.
    PulseAudioSystem waiting("Vesk tests", daemon.server(), PulseAudioSystem::WhenUnreachable::connectLater);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { waiting.inputDevices(); },
             [&] { waiting.open(std::nullopt, [] {}); },
         }) {
        try {
            call();
            ADD_FAILURE() << "answered without a server";
        } catch (const AudioSystemError& error) {
            EXPECT_EQ(error.cause(), AudioSystemError::Cause::serverUnreachable) << error.what();
        }
    }
    std::atomic<int> announcements = 0;
    // The listener is registered before the server comes, so the first announcement is not missed.
    waiting.onDevicesChanged([&] { ++announcements; });

    // The server starts: with no call made, the system finds it and says its devices came.
    ASSERT_TRUE(daemon.restart()) << daemon.problem();
    EXPECT_TRUE(eventually([&] { return announcements > 0; })) << "the new server's devices are announced";
    const auto devices = waiting.inputDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uid, "vesk_test_mic");
    auto stream = waiting.open(std::nullopt, [] {});
    std::atomic<int64_t> frames = 0;
    stream->start(
        [&](std::span<const AudioBuffer>, int64_t count, const AudioTimeStamp&) { frames += count; });
    EXPECT_TRUE(eventually([&] { return frames > 4800; }));
    stream.reset();

    // A server that goes and comes back is found again the same way.
    daemon.stop();
    // The count is snapshot first, so only an announcement after this stop and restart passes.
    const int before = announcements;
    ASSERT_TRUE(daemon.restart()) << daemon.problem();
    EXPECT_TRUE(eventually([&] { return announcements > before; })) << "the returning server's devices";
}

}  // namespace
}  // namespace platform::audio
