#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Services/AudioRing.hpp"
#include "app/Services/CapturedAudio.hpp"
#include "app/Services/QuietTracker.hpp"
#include "platform/audio/AudioCapture.hpp"
#include "platform/audio/AudioDevices.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioResampler.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/concurrency/DelayedItem.hpp"
#include "platform/concurrency/SerialQueue.hpp"
#include "platform/log/SystemLogger.hpp"

namespace vesk {

/// Records the chosen input (a source by name, or the default input) for one
/// dictation at a time: 16 kHz mono float samples in memory and the same
/// audio in a 16-bit CAF recording file. It never changes the desktop's
/// default input.
///
/// The capture stream's real-time callback only copies the first channel into
/// a 10 s `AudioRing`; every 10 ms while recording, the recorder's serial queue
/// converts the new ring samples to 16 kHz, appends them to the recording,
/// writes them to the file and feeds the `QuietTracker`. The converter's
/// held-back tail is flushed into the recording when the recording ends and
/// before a reopen replaces the converter.
///
/// The microphone can stay open between dictations (`setKeepOpen`): a start
/// on the open microphone then begins 0.45 s before the press. After the
/// release the recorder returns the audio up to the release
/// (`audioAtRelease`) and `stop()` listens up to 0.5 s more to tell whether the
/// user went on talking. The stream is reopened when its device changes, on
/// `reopen()`, and when a kept-open microphone stops delivering audio; five
/// reopens within 5 s make it wait 2 s.
///
/// Safety limits: the recording in memory holds at most
/// `Options::maximumRecordingSeconds` (one hour); past that nothing more is
/// kept and the limit handler is called once, so that the caller ends the
/// dictation as if the shortcut had been released. A failed write to the
/// recording file is remembered, and `stop()` rewrites the file from the
/// samples in memory before handing the recording on. Recording files are
/// created with mode 0600, a missing folder with mode 0700.
///
/// Host times are `CLOCK_MONOTONIC` nanoseconds, read from the clock the
/// recorder is given (the system clock is `CLOCK_MONOTONIC`); its timers,
/// waits and polls run on that clock too, so tests drive it with a
/// `ManualClock`. No method may be called on the real-time thread.
class AudioRecorder {
public:
    /// The outcome of listening after the release.
    enum class Tail { listen, wasDone, doneTalking };

    struct Options {
        double maximumRecordingSeconds = 3600;
    };

    AudioRecorder(platform::audio::AudioCapture& capture, platform::audio::AudioDevices& devices,
                  platform::concurrency::Clock& clock = platform::concurrency::Clock::system());
    AudioRecorder(platform::audio::AudioCapture& capture, platform::audio::AudioDevices& devices,
                  platform::concurrency::Clock& clock, Options options);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    /// Keeps the microphone open between dictations (opening it now) or not
    /// (closing it now when no recording runs, else at `stop()`). Returns at once.
    void setKeepOpen(bool keepOpen);

    /// The input to record from: a source by its unique id, or the default
    /// input when none is given. Takes effect at the next open (`reopen()`
    /// moves an open microphone).
    void setInputSource(std::optional<std::string> sourceName);
    std::optional<std::string> inputSource() const;

    /// Reopens an open microphone on the chosen input.
    void reopen();

    /// Starts recording into a new file at `fileURL`; `pressedAt` is the host
    /// time of the shortcut press. Throws `TranscriptionError::noMicrophone`,
    /// the audio system's error, or the file's error.
    void start(const std::filesystem::path& fileURL, uint64_t pressedAt);

    /// Notes the release and returns the samples so far, at least 30 ms past
    /// the release when that audio arrives within 0.2 s.
    std::vector<float> audioAtRelease(uint64_t releasedAt);

    /// Listens after the release (when `audioAtRelease` was called), ends the
    /// recording and returns it; nothing when no recording was in progress.
    std::optional<CapturedAudio> stop();

    bool isKeptOpen() const;
    bool isBluetoothInput() const;

    /// Sets the handler called once per recording, on the recorder's queue, when
    /// the recording reaches its length limit. It must not wait for the
    /// recorder (hand the release to another thread).
    void setRecordingLimitHandler(std::function<void()> handler);

    /// Waits until the work queued so far on the recorder's queue has run.
    void waitForQueue();

    /// The current host time on the recorder's clock.
    uint64_t hostTime() const;

private:
    using TimePoint = platform::concurrency::Clock::TimePoint;

    void openOnQueue();
    void openWithRetry();
    void closeOnQueue();
    void restartOnQueue(const std::string& reason);
    void startOnQueue(const std::filesystem::path& fileURL, uint64_t pressedAt);
    void startPump();
    void pumpTick(uint64_t generation);
    void drain();
    void flushConverter();
    void append(std::vector<float> output);
    void startWatchdog();
    void watchdogTick(uint64_t generation);
    void reopenAfterWaiting();
    bool isRecording() const;
    bool sourceIsBluetooth(const std::optional<std::string>& sourceName);
    std::optional<CapturedAudio> finishOnQueue(bool spokeAfterRelease);
    void rewriteRecordingFile(const CapturedAudio& recording);

    platform::audio::AudioCapture& capture_;
    platform::audio::AudioDevices& devices_;
    platform::concurrency::Clock& clock_;
    Options options_;
    platform::log::SystemLogger logger_;

    mutable std::mutex lock_;
    // Under lock_.
    std::unique_ptr<platform::audio::AudioCaptureStream> engine_;
    bool inputIsBluetooth_ = false;
    bool keepOpenFlag_ = false;
    std::optional<std::string> inputSource_;
    std::optional<platform::audio::AudioFile> file_;
    std::optional<std::filesystem::path> fileURL_;
    std::vector<float> samples_;
    QuietTracker quiet_;
    int64_t readPosition_ = 0;
    uint64_t capturedUntil_ = 0;
    std::optional<uint64_t> releasedAt_;
    int64_t loudSlicesAtRelease_ = 0;
    bool fileWriteFailed_ = false;
    bool limitReached_ = false;
    std::function<void()> limitHandler_;

    // Queue only.
    std::shared_ptr<AudioRing> ring_;
    std::optional<platform::audio::AudioResampler> converter_;
    double deviceRate_ = 0;
    uint64_t engineGeneration_ = 0;
    platform::concurrency::DelayedItem watchdog_;
    uint64_t watchdogGeneration_ = 0;
    platform::concurrency::DelayedItem pump_;
    uint64_t pumpGeneration_ = 0;
    std::vector<TimePoint> restarts_;
    std::optional<int64_t> lastRecordingEnd_;  // written under lock_ as well

    // Last, so that it goes first: queued work runs while the rest still exists.
    platform::concurrency::SerialQueue queue_;
};

}  // namespace vesk
