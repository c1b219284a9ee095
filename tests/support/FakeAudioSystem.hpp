#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/AudioCapture.hpp"
#include "platform/audio/AudioDevices.hpp"
#include "platform/audio/AudioSystemError.hpp"
#include "platform/audio/SoundOutput.hpp"

namespace tessaphone::testing {

/// An audio system in memory for unit tests: capture streams fed by the test
/// (`deliver`), a device list and default input the test sets, and a sound
/// output that records what was played. Thread-safe; `deliver` calls the
/// stream's callback on the calling thread, as the real-time thread would.
class FakeAudioSystem final : public platform::audio::AudioCapture,
                              public platform::audio::AudioDevices,
                              public platform::audio::SoundOutput {
public:
    /// A sound handed to `play`.
    class Sound final : public platform::audio::PlayingSound {
    public:
        explicit Sound(std::shared_ptr<const platform::audio::SoundData> data) : data(std::move(data)) {}
        bool isPlaying() const override;
        void setVolume(float volume, double seconds) override;
        void stop() override;
        /// Ends the sound as if its last frame had played.
        void finish();

        const std::shared_ptr<const platform::audio::SoundData> data;
        float volume() const;
        double rampSeconds() const;
        bool wasStopped() const;

    private:
        mutable std::mutex lock_;
        bool playing_ = true;
        bool stopped_ = false;
        float volume_ = 1;
        double rampSeconds_ = 0;
    };

    FakeAudioSystem(double sampleRate = 16000, uint32_t channelCount = 1);
    ~FakeAudioSystem() override;

    // Capture.
    std::unique_ptr<platform::audio::AudioCaptureStream> open(
        const std::optional<std::string>& sourceName, std::function<void()> onConfigurationChange) override;
    /// The format of streams opened from now on.
    void setFormat(double sampleRate, uint32_t channelCount);
    /// The next `count` opens throw an AudioSystemError with this message and cause.
    void failOpens(
        int count, std::string message = "No such source",
        platform::audio::AudioSystemError::Cause cause = platform::audio::AudioSystemError::Cause::other);
    /// Hands interleaved frames with the host time of their first frame to the
    /// running stream; false when no stream runs.
    bool deliver(std::span<const float> interleaved, uint64_t hostTime);
    /// Reports a configuration change of the running stream.
    void changeConfiguration();
    bool isCapturing() const;
    /// Blocks until a stream runs (or none does).
    void waitUntilCapturing(bool capturing = true) const;
    int openCount() const;
    /// The source each open asked for, in order (nothing: the default input).
    std::vector<std::optional<std::string>> openedSources() const;

    // Devices.
    std::vector<platform::audio::AudioInputDeviceInfo> inputDevices() override;
    std::optional<uint32_t> defaultInputDevice() override;
    void setDefaultInputDevice(uint32_t id) override;
    void onDevicesChanged(std::function<void()> handler) override;
    void setDevices(std::vector<platform::audio::AudioInputDeviceInfo> devices);
    void setDefault(std::optional<uint32_t> id);
    /// Listing fails with this code (0: it works).
    void failListing(int code);
    /// Setting the default fails with this code (0: it works).
    void failSettingDefault(int code);
    int setDefaultCount() const;
    void notifyDevicesChanged();

    // Sound output.
    std::shared_ptr<platform::audio::PlayingSound> play(
        std::shared_ptr<const platform::audio::SoundData> sound) override;
    std::vector<std::shared_ptr<Sound>> played() const;

private:
    struct Stream;
    friend struct Stream;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    double sampleRate_;
    uint32_t channelCount_;
    int failingOpens_ = 0;
    std::string openFailure_ = "No such source";
    platform::audio::AudioSystemError::Cause openFailureCause_ =
        platform::audio::AudioSystemError::Cause::other;
    int openCount_ = 0;
    std::vector<std::optional<std::string>> openedSources_;
    Stream* running_ = nullptr;
    std::vector<platform::audio::AudioInputDeviceInfo> devices_;
    std::optional<uint32_t> default_;
    int listingError_ = 0;
    int settingError_ = 0;
    int setDefaultCount_ = 0;
    std::vector<std::function<void()>> deviceHandlers_;
    std::vector<std::shared_ptr<Sound>> played_;
};

}  // namespace tessaphone::testing
