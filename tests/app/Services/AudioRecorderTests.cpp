/*
 * Tests the audio recorder over a fake audio system and a manual clock, so time passes only when a
 * test advances it. feed() delivers 10 ms buffers of a 440 Hz tone stamped with the recorder's
 * host time, and after each one it steps the clock and drains the recorder's queue. whilePolling()
 * and whileTimePasses() run a blocking call on another thread while this thread moves the clock,
 * so the call's bounded waits can end. Logs go to a scoped recording sink, and files are written
 * in a temporary folder. The tests cover pre-roll from a kept-open microphone, listening after the
 * release, write failures, the length limit, reopening after device changes, open failures, the
 * idle watchdog, the chosen source and stereo input.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <numbers>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "app/Services/AudioRecorder.hpp"
#include "app/Services/TranscriptionError.hpp"
#include "platform/audio/AudioSystemError.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/log/LogSink.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/FakeAudioSystem.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::concurrency::ManualClock;
using tessaphone::testing::FakeAudioSystem;

// The tests treat this level as silence.
constexpr float quietLevel = 0.001f;  // a room's noise floor
// The tests treat this level as talking.
constexpr float loudLevel = 0.3f;     // speech

class AudioRecorderTests : public ::testing::Test {
protected:
    // The defaults are 16 kHz mono; the stereo fixture passes 48 kHz and two channels.
    explicit AudioRecorderTests(double rate = 16000, uint32_t channels = 1) : audio(rate, channels) {}

    void makeRecorder(AudioRecorder::Options options = {}) {
        // The fake is passed for both of the audio roles the constructor takes.
        recorder = std::make_unique<AudioRecorder>(audio, audio, clock, options);
    }

    void SetUp() override { makeRecorder(); }

    void TearDown() override { recorder.reset(); }

    uint64_t now() const { return recorder->hostTime(); }

    /// `seconds` of a 440 Hz tone at `amplitude` from the microphone, in 10 ms
    /// buffers stamped with the clock, each followed by 10 ms on the clock and
    /// the recorder's conversion step.
    void feed(double seconds, float amplitude, uint32_t channels = 1) {
        const double rate = 16000;
        // For example 0.25 s gives 4000 frames, delivered as 25 buffers of 160 frames.
        const auto frames = static_cast<size_t>(seconds * rate);
        const auto tone = tessaphone::testing::sine(440, rate, frames, amplitude, phase);
        // The phase carries over so that consecutive feed() calls continue the sine without a
        // jump.
        phase += 2 * std::numbers::pi * 440 * static_cast<double>(frames) / rate;
        for (size_t start = 0; start < frames; start += 160) {
            // The last buffer is shorter when the frame count is not a multiple of 160.
            const size_t n = std::min<size_t>(160, frames - start);
            std::vector<float> buffer;
            for (size_t i = start; i < start + n; ++i) {
                buffer.push_back(tone[i]);
                for (uint32_t c = 1; c < channels; ++c) {
                    // A constant on the other channels lets a test tell whether they leaked into
                    // the recording.
                    buffer.push_back(0.9f);  // other channels carry something else
                }
            }
            // Stamped before the clock moves, so each buffer's time is its start.
            audio.deliver(buffer, now());
            step(10ms);
        }
    }

    /// Moves the clock and lets the recorder's queue run what became due.
    void step(std::chrono::milliseconds duration) {
        clock.advance(duration);
        // Draining the queue lets the conversions and timers due by the new time finish before the
        // test looks.
        recorder->waitForQueue();
    }

    /// Runs `call` on another thread and moves the clock in 5 ms steps each
    /// time it waits on the clock (the timers pending now stay pending), until
    /// it returns.
    template <class F>
    auto whilePolling(F call) {
        // Timers pending before the call, such as the watchdog's, are the baseline. The clock
        // moves only while the call has added a timer of its own, so the time measured is the time
        // the call waited.
        const size_t idle = clock.pendingTimerCount();
        auto result = std::async(std::launch::async, call);
        while (result.wait_for(0ms) != std::future_status::ready) {
            if (clock.pendingTimerCount() > idle) {
                // Because time moves in 5 ms steps, measured waits are multiples of 5 ms.
                clock.advance(5ms);
            }
            std::this_thread::yield();
        }
        return result.get();
    }

    /// Runs `call` on another thread while the clock moves on in 5 ms steps.
    template <class F>
    auto whileTimePasses(F call) {
        // Unlike whilePolling(), the clock moves whether or not the call is waiting, so any delay
        // inside the call can pass.
        auto result = std::async(std::launch::async, call);
        while (result.wait_for(0ms) != std::future_status::ready) {
            clock.advance(5ms);
            std::this_thread::yield();
        }
        return result.get();
    }

    bool logged(const std::string& prefix) const {
        for (const auto& entry : logs.entries()) {
            // rfind with position 0 is a starts-with test; only the first matching entry's
            // subsystem and category are checked.
            if (entry.message.rfind(prefix, 0) == 0) {
                EXPECT_EQ(entry.subsystem, "com.quietfield.vesk");
                EXPECT_EQ(entry.category, "recorder");
                return true;
            }
        }
        return false;
    }

    void openKeptMicrophone() {
        recorder->setKeepOpen(true);
        // Waits until the fake is capturing, then drains the queue, so the open has fully finished
        // before audio is fed.
        audio.waitUntilCapturing();
        recorder->waitForQueue();
    }

    tessaphone::testing::RecordingLogSink logs;
    platform::log::ScopedLogSink scopedLogs{logs};
    tessaphone::testing::TemporaryDirectory folder;
    ManualClock clock;
    FakeAudioSystem audio;
    std::unique_ptr<AudioRecorder> recorder;
    double phase = 0;
};

TEST_F(AudioRecorderTests, AStartOnTheOpenMicrophoneIncludesThePreRollButNotThePreviousRecording) {
    // A full second of quiet precedes the press, yet the expected log reports 450 ms, so the
    // pre-roll is capped at that length.
    openKeptMicrophone();
    feed(1.0, quietLevel);
    recorder->start(folder / "first.caf", now());
    EXPECT_TRUE(logged("Recording from the open mic, 450 ms from before the press"));
    feed(0.5, loudLevel);
    const auto first = recorder->stop();
    ASSERT_TRUE(first);
    // 0.45 s before the press and 0.5 s after it (the converter may hold back a few samples).
    EXPECT_NEAR(static_cast<double>(first->samples.size()), 0.95 * 16000, 64);
    EXPECT_TRUE(audio.isCapturing()) << "kept open";

    feed(0.2, quietLevel);
    // Only 0.2 s has passed since the last stop, so the pre-roll is 200 ms rather than the cap.
    recorder->start(folder / "second.caf", now());
    EXPECT_TRUE(logged("Recording from the open mic, 200 ms from before the press"))
        << "the pre-roll stops where the last recording ended";
    feed(0.3, quietLevel);
    const auto second = recorder->stop();
    ASSERT_TRUE(second);
    // 0.2 s of pre-roll plus 0.3 s fed gives 0.5 s, or 8000 samples.
    EXPECT_NEAR(static_cast<double>(second->samples.size()), 0.5 * 16000, 64);
    EXPECT_EQ(second->fileURL, folder / "second.caf");
}

TEST_F(AudioRecorderTests, AStartOnAClosedMicrophoneOpensItAndClosesItAtStop) {
    recorder->start(folder / "take.caf", now());
    // 0 ms because the manual clock does not move while the microphone opens.
    EXPECT_TRUE(logged("Opened the mic in 0 ms to record"));
    EXPECT_TRUE(logged("Mic open: 16000 Hz, 1 ch, bluetooth: false, kept open: false"));
    feed(0.25, loudLevel);
    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);
    EXPECT_NEAR(static_cast<double>(recording->samples.size()), 0.25 * 16000, 64);
    // stop() without a call to audioAtRelease() does no listening.
    EXPECT_FALSE(recording->spokeAfterRelease) << "no release: no listening";
    EXPECT_FALSE(logged("Listened"));
    recorder->waitForQueue();
    // Once the queue has drained, a microphone that is not kept open has been closed.
    EXPECT_FALSE(audio.isCapturing());

    EXPECT_FALSE(recorder->stop()) << "nothing is recording";
}

TEST_F(AudioRecorderTests, ListeningAfterTheRelease) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, float>> afterRelease;  // seconds and level fed before stop()
        bool spokeAfterRelease;
        const char* log;
    };
    // All three expect 0 ms of listening, because the audio after the release is fed before stop()
    // and the clock need not move. Only the audio after the release decides whether talking
    // continued.
    const Case cases[] = {
        {"silence after the release", {{0.1, quietLevel}}, false, "Listened 0 ms more, still talking: false"},
        {"talking on, then quiet",
         {{0.1, loudLevel}, {0.1, quietLevel}},
         true,
         "Listened 0 ms more, still talking: true"},
        {"talking on for 0.2 s", {{0.25, loudLevel}}, true, "Listened 0 ms more, still talking: true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openKeptMicrophone();
        feed(0.5, quietLevel);
        recorder->start(folder / "take.caf", now());
        feed(0.5, loudLevel);
        feed(0.1, quietLevel);
        const uint64_t releasedAt = now();
        // 40 ms fed past the release, so the 30 ms window after it is already there and
        // audioAtRelease() need not wait.
        feed(0.04, quietLevel);
        const auto atRelease = recorder->audioAtRelease(releasedAt);
        // 0.45 s of pre-roll, 0.6 s after the press and 0.03 s past the release make 1.08 s, or
        // 17280 samples, less a 64-sample margin.
        EXPECT_GE(atRelease.size(), static_cast<size_t>((0.45 + 0.6 + 0.03) * 16000) - 64)
            << "reaches 30 ms past the release";
        for (auto [seconds, level] : c.afterRelease) {
            feed(seconds, level);
        }
        const auto recording = recorder->stop();
        ASSERT_TRUE(recording);
        EXPECT_EQ(recording->spokeAfterRelease, c.spokeAfterRelease);
        EXPECT_TRUE(logged(c.log));
        EXPECT_GE(recording->samples.size(), atRelease.size());
        // The audio returned at the release is a prefix of the final samples.
        EXPECT_TRUE(std::equal(atRelease.begin(), atRelease.end(), recording->samples.begin()))
            << "the audio at the release is the start of the whole recording";
    }
}

TEST_F(AudioRecorderTests, WaitsAreBoundedWhenTheAudioStalls) {
    openKeptMicrophone();
    feed(0.2, quietLevel);
    recorder->start(folder / "take.caf", now());
    feed(0.3, loudLevel);
    // The release time lies beyond any audio delivered, so the wait cannot be met and must end by
    // itself.
    const uint64_t releasedAt = now() + 1'000'000;
    const auto began = clock.now();
    const auto atRelease = whilePolling([&] { return recorder->audioAtRelease(releasedAt); });
    // The wait ends after about 200 ms; the upper bound allows for the 5 ms clock steps.
    EXPECT_GE(clock.now() - began, 200ms);
    EXPECT_LT(clock.now() - began, 300ms);
    // It returns what it has: 0.2 s of pre-roll plus 0.3 s of talking.
    EXPECT_NEAR(static_cast<double>(atRelease.size()), 0.5 * 16000, 64);

    const auto listenBegan = clock.now();
    const auto recording = whilePolling([&] { return recorder->stop(); });
    ASSERT_TRUE(recording);
    // With no audio arriving, the listening after the release runs its full 500 ms and the log
    // reports about 5xx ms.
    EXPECT_GE(clock.now() - listenBegan, 500ms);
    EXPECT_FALSE(recording->spokeAfterRelease) << "still undecided after 0.5 s";
    bool listenedHalfASecond = false;
    for (const auto& entry : logs.entries()) {
        listenedHalfASecond |=
            entry.message.starts_with("Listened 5") && entry.message.ends_with("still talking: false");
    }
    EXPECT_TRUE(listenedHalfASecond);
}

TEST_F(AudioRecorderTests, TheRecordingFileHoldsTheSameAudioIn16BitCafWithPrivatePermissions) {
    // The "Recordings" folder does not exist yet; start() creates it, and the checks at the end
    // cover both file and folder modes.
    const auto path = folder / "Recordings" / "9A4E6C1E-3F5B-4C44-9D43-1E8A2C1B6B7D.caf";
    recorder->start(path, now());
    feed(0.5, loudLevel);
    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);

    auto file = platform::audio::AudioFile::openForReading(path);
    EXPECT_EQ(file.fileFormat().commonFormat(), platform::audio::AudioCommonFormat::pcmFormatInt16);
    EXPECT_EQ(file.fileFormat().sampleRate(), 16000);
    EXPECT_EQ(file.fileFormat().channelCount(), 1u);
    const auto channels = tessaphone::testing::readAudioFile(path);
    ASSERT_EQ(channels.size(), 1u);
    ASSERT_EQ(channels[0].size(), recording->samples.size());
    for (size_t i = 0; i < channels[0].size(); ++i) {
        // The tolerance is one 16-bit step plus a little for rounding.
        ASSERT_NEAR(channels[0][i], recording->samples[i], 1.0 / 32768 + 1e-6) << i;
    }
    EXPECT_NEAR(tessaphone::testing::toneAmplitude(channels[0], 440, 16000), loudLevel, 0.02);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner may read or write the file; the folder gets 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AudioRecorderTests, AFailedWriteIsRepairedFromTheSamplesInMemory) {
    const auto path = folder / "take.caf";
    recorder->start(path, now());
    // Let writes past 8 KiB fail, as on a full disk.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    feed(1.0, loudLevel);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(logged("Couldn't write the recording file"));

    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);
    // A full second, 16000 samples, stays in memory although writes to the file failed.
    EXPECT_NEAR(static_cast<double>(recording->samples.size()), 16000, 64);
    const auto channels = tessaphone::testing::readAudioFile(path);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].size(), recording->samples.size()) << "nothing is lost";
    EXPECT_TRUE(logged("Rewrote the recording file"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The temporary ".rewrite" file does not remain after the repair.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".rewrite"));
}

TEST_F(AudioRecorderTests, TheRecordingStopsGrowingAtItsLimitAndAsksToBeReleased) {
    // 0.5 s at 16 kHz is 8000 samples.
    makeRecorder({.maximumRecordingSeconds = 0.5});
    std::atomic<int> limitCalls = 0;
    recorder->setRecordingLimitHandler([&] { ++limitCalls; });
    const auto path = folder / "long.caf";
    recorder->start(path, now());
    feed(1.0, loudLevel);
    // The handler runs once, although a full second is fed past the limit.
    EXPECT_EQ(limitCalls, 1);
    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);
    // Exactly at the limit, with nothing after it.
    EXPECT_EQ(recording->samples.size(), 8000u);
    EXPECT_EQ(tessaphone::testing::readAudioFile(path)[0].size(), 8000u);

    // The next recording starts afresh.
    recorder->start(folder / "next.caf", now());
    feed(0.2, loudLevel);
    // The limit is tracked per recording, so the new one does not call the handler again.
    EXPECT_EQ(limitCalls, 1);
    EXPECT_NEAR(static_cast<double>(recorder->stop()->samples.size()), 0.2 * 16000, 64);
}

TEST_F(AudioRecorderTests, ADeviceChangeDuringARecordingKeepsTheFileAndTheSamples) {
    recorder->start(folder / "take.caf", now());
    feed(0.3, loudLevel);
    // A configuration change makes the recorder close and reopen the microphone; openCount() goes
    // to 2.
    audio.changeConfiguration();
    recorder->waitForQueue();
    EXPECT_TRUE(logged("Reopening the mic: audio device changed"));
    EXPECT_EQ(audio.openCount(), 2);
    feed(0.3, loudLevel);
    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->fileURL, folder / "take.caf");
    // The tolerance is wider than elsewhere because the audio spans two openings of the
    // microphone.
    EXPECT_NEAR(static_cast<double>(recording->samples.size()), 0.6 * 16000, 128);
    EXPECT_EQ(tessaphone::testing::readAudioFile(recording->fileURL)[0].size(), recording->samples.size());
}

// Five changes in a row: the fifth holds the reopen for 2 s. At 1.9 s the microphone is still
// closed; at 2.0 s it is capturing.
TEST_F(AudioRecorderTests, TheFifthChangeWithinFiveSecondsWaitsTwoSecondsBeforeReopening) {
    recorder->start(folder / "take.caf", now());
    feed(0.1, loudLevel);
    for (int i = 0; i < 5; ++i) {
        audio.changeConfiguration();
        recorder->waitForQueue();
    }
    EXPECT_TRUE(logged("The mic keeps changing, waiting before reopening"));
    EXPECT_FALSE(audio.isCapturing());
    step(1900ms);
    EXPECT_FALSE(audio.isCapturing());
    step(100ms);
    EXPECT_TRUE(audio.isCapturing());
    feed(0.1, loudLevel);
    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);
    // 0.1 s before the changes plus 0.1 s after them; the 2 s closed adds no samples.
    EXPECT_NEAR(static_cast<double>(recording->samples.size()), 0.2 * 16000, 128);
}

TEST_F(AudioRecorderTests, AFailedReopenIsLoggedAndTheRecordingKeepsWhatItHad) {
    recorder->start(folder / "take.caf", now());
    feed(0.2, loudLevel);
    // Both the first attempt and the single retry fail, so the reopen gives up.
    audio.failOpens(2);
    // Run while the clock moves, so any wait before the retry can pass.
    whileTimePasses([&] {
        audio.changeConfiguration();
        recorder->waitForQueue();
    });
    EXPECT_TRUE(logged("Reopening the mic: audio device changed"));
    EXPECT_TRUE(logged("Mic open failed, retrying once: No such source"));
    EXPECT_TRUE(logged("Couldn't reopen the mic: No such source"));
    EXPECT_FALSE(audio.isCapturing());
    // With the microphone closed nothing more can come: no waiting at the release.
    EXPECT_EQ(recorder->audioAtRelease(now()).size(), 3200u);
    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->samples.size(), 3200u);
    EXPECT_FALSE(recording->spokeAfterRelease);

    recorder->start(folder / "next.caf", now());
    // A failed reopen does not stop the next start() from opening the microphone.
    EXPECT_TRUE(audio.isCapturing()) << "the next start opens it again";
    recorder->stop();
}

TEST_F(AudioRecorderTests, OpenFailuresReachTheCallerOfStart) {
    // start()'s open and its one retry both fail, and the audio system's error reaches the caller.
    audio.failOpens(2);
    EXPECT_THROW(whileTimePasses([&] { recorder->start(folder / "a.caf", now()); }),
                 platform::audio::AudioSystemError);
    EXPECT_TRUE(logged("Mic open failed, retrying once: No such source"));
    EXPECT_EQ(audio.openCount(), 2);

    // A reported format with a 0 Hz rate surfaces as the no-microphone error instead.
    audio.setFormat(0, 1);
    try {
        whileTimePasses([&] { recorder->start(folder / "b.caf", now()); });
        FAIL() << "expected no microphone";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::noMicrophone);
        EXPECT_STREQ(error.what(), "No microphone is available");
    }
    EXPECT_FALSE(recorder->stop()) << "no recording began";

    audio.setFormat(16000, 1);
    // The file cannot be created at this path, so start() throws after opening the microphone, and
    // the microphone is closed again.
    EXPECT_THROW(recorder->start(folder / "missing" / "\0bad", now()), std::exception);
    recorder->waitForQueue();
    EXPECT_FALSE(audio.isCapturing()) << "a file error closes a microphone that is not kept open";
}

TEST_F(AudioRecorderTests, AnIdleKeptOpenMicrophoneIsReopened) {
    openKeptMicrophone();
    // Two seconds with no audio on the kept-open microphone: start() notices, reopens, and records
    // without pre-roll.
    step(2s);  // no audio
    recorder->start(folder / "take.caf", now());
    EXPECT_TRUE(logged("The open mic had stopped delivering audio, reopening"));
    EXPECT_TRUE(logged("Opened the mic in")) << "recorded without pre-roll";
    EXPECT_EQ(audio.openCount(), 2);
    feed(0.2, loudLevel);
    EXPECT_NEAR(static_cast<double>(recorder->stop()->samples.size()), 0.2 * 16000, 64);

    // Between dictations the watchdog finds it idle.
    step(5s);
    EXPECT_TRUE(logged("Reopening the mic: no audio for "));
    EXPECT_EQ(audio.openCount(), 3);
}

TEST_F(AudioRecorderTests, TheWatchdogLeavesRecordingsAndClosedMicrophonesAlone) {
    openKeptMicrophone();
    feed(0.1, quietLevel);
    recorder->start(folder / "take.caf", now());
    // Six seconds without audio during a recording make the watchdog do nothing.
    step(6s);  // the microphone stops delivering during a recording
    EXPECT_FALSE(logged("Reopening the mic"));
    recorder->stop();
    recorder->waitForQueue();
    // Still the single open from openKeptMicrophone().
    EXPECT_EQ(audio.openCount(), 1);

    recorder->setKeepOpen(false);
    recorder->waitForQueue();
    EXPECT_TRUE(logged("Closed the mic: it no longer stays on between dictations"));
    EXPECT_FALSE(audio.isCapturing());
    // A closed microphone is not watched either.
    step(6s);
    EXPECT_FALSE(logged("Reopening the mic"));
}

TEST_F(AudioRecorderTests, SwitchingKeepOpenOffDuringARecordingClosesTheMicrophoneAtStop) {
    openKeptMicrophone();
    recorder->start(folder / "take.caf", now());
    // Switching keep-open off during a recording leaves the microphone capturing until stop().
    recorder->setKeepOpen(false);
    recorder->waitForQueue();
    EXPECT_TRUE(audio.isCapturing());
    EXPECT_FALSE(recorder->isKeptOpen());
    feed(0.1, loudLevel);
    recorder->stop();
    recorder->waitForQueue();
    EXPECT_FALSE(audio.isCapturing());
}

TEST_F(AudioRecorderTests, BluetoothInputIsNotedAtOpen) {
    // The last field marks the device as Bluetooth.
    audio.setDevices({{7, "bluez_source.headset", "Headset", false, true}});
    audio.setDefault(7);
    openKeptMicrophone();
    EXPECT_TRUE(recorder->isBluetoothInput());
    EXPECT_TRUE(logged("Mic open: 16000 Hz, 1 ch, bluetooth: true, kept open: true"));
}

TEST_F(AudioRecorderTests, TheChosenSourceIsOpenedByNameAndTheDefaultInputIsLeftAlone) {
    audio.setDevices(
        {{7, "bluez_source.headset", "Headset", false, true}, {8, "usb_mic", "Yeti", false, false}});
    audio.setDefault(8);
    // Set before the open, so the open asks for this source by name even though the USB device is
    // the default.
    recorder->setInputSource("bluez_source.headset");
    openKeptMicrophone();
    EXPECT_TRUE(recorder->isBluetoothInput()) << "the chosen source's kind, not the default's";

    // A new choice reaches the open microphone at its reopen; none is the default input.
    recorder->setInputSource(std::nullopt);
    recorder->reopen();
    recorder->waitForQueue();
    // openedSources() logs each open: the named source first, then nullopt for the default input.
    EXPECT_EQ(audio.openedSources(),
              (std::vector<std::optional<std::string>>{"bluez_source.headset", std::nullopt}));
    EXPECT_FALSE(recorder->isBluetoothInput());
    // Choosing a source never changes the desktop's default input.
    EXPECT_EQ(audio.setDefaultCount(), 0);
}

class StereoRecorderTests : public AudioRecorderTests {
protected:
    // 48 kHz and two channels, so the recorder must both resample and pick a channel.
    StereoRecorderTests() : AudioRecorderTests(48000, 2) {}
};

TEST_F(StereoRecorderTests, AStereoMicrophoneIsRecordedFromItsLeftChannelAt16kHz) {
    recorder->start(folder / "take.caf", now());
    // 48 kHz frames: three times the 16 kHz count per 10 ms.
    const auto tone = tessaphone::testing::sine(440, 48000, 48000, loudLevel);
    // 480 frames is 10 ms at 48 kHz; 100 buffers make one second.
    for (size_t start = 0; start < tone.size(); start += 480) {
        std::vector<float> frames;
        for (size_t i = start; i < start + 480; ++i) {
            frames.push_back(tone[i]);
            frames.push_back(0.9f);
        }
        audio.deliver(frames, now());
        step(10ms);
    }
    const auto recording = recorder->stop();
    ASSERT_TRUE(recording);
    // One second at 16 kHz is exactly 16000 samples.
    EXPECT_EQ(recording->samples.size(), 16000u);
    EXPECT_NEAR(tessaphone::testing::toneAmplitude(recording->samples, 440, 16000), loudLevel, 0.02);
    // A sine's RMS is its amplitude divided by √2, about 0.212 here; any share of the 0.9 constant
    // would raise it.
    EXPECT_NEAR(tessaphone::testing::rms(recording->samples), loudLevel / std::sqrt(2.0), 0.02)
        << "the right channel's constant is not mixed in";
}

}  // namespace
}  // namespace vesk
