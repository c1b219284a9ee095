/*
 * An in-memory audio system for tests. A capture stream becomes the single running stream by
 * storing itself in the system's running_ pointer under the shared lock_. deliver() hands the
 * test's frames to that stream's callback, and changeConfiguration() calls that stream's change
 * handler. Opens are counted and recorded, and failOpens() makes a set number of them throw.
 * Device listing and setting the default read state the test set, or throw the error codes the
 * test set. play() records each sound as a Sound whose flags the test inspects. Change handlers
 * are copied out under the lock and run without it.
 */
#include "tests/support/FakeAudioSystem.hpp"

#include "platform/audio/AudioSystemError.hpp"

namespace tessaphone::testing {

using platform::audio::AudioSystemError;

// Only start() makes a stream the running one; a second stream's start replaces the first in
// running_. The first's later stop() then leaves the second alone, because stop() clears running_
// only when it still points at this stream. The destructor calls stop(), so destroying the running
// stream clears running_.
struct FakeAudioSystem::Stream final : platform::audio::AudioCaptureStream {
    Stream(FakeAudioSystem& system, double rate, uint32_t channels, std::function<void()> onChange)
        : system(system), rate(rate), channels(channels), onChange(std::move(onChange)) {}
    ~Stream() override { stop(); }

    double sampleRate() const override { return rate; }
    uint32_t channelCount() const override { return channels; }
    void start(platform::audio::CaptureCallback callback) override {
        std::lock_guard guard(system.lock_);
        onFrames = std::move(callback);
        system.running_ = this;
        // Wakes waitUntilCapturing, which waits on changed_ for running_ to change.
        system.changed_.notify_all();
    }
    void stop() override {
        std::lock_guard guard(system.lock_);
        if (system.running_ == this) {
            system.running_ = nullptr;
            system.changed_.notify_all();
        }
    }

    FakeAudioSystem& system;
    double rate;
    uint32_t channels;
    std::function<void()> onChange;
    platform::audio::CaptureCallback onFrames;
};

// stop() also sets stopped_, which finish() leaves false, so wasStopped() tells a sound stopped by
// the program from one that ran to its end.
void FakeAudioSystem::Sound::stop() {
    std::lock_guard guard(lock_);
    playing_ = false;
    stopped_ = true;
}

void FakeAudioSystem::Sound::finish() {
    std::lock_guard guard(lock_);
    playing_ = false;
}

bool FakeAudioSystem::Sound::isPlaying() const {
    std::lock_guard guard(lock_);
    return playing_;
}

// Only the target volume and ramp time are recorded; no ramp is played out, so volume() returns
// the target at once.
void FakeAudioSystem::Sound::setVolume(float volume, double seconds) {
    std::lock_guard guard(lock_);
    volume_ = volume;
    rampSeconds_ = seconds;
}

float FakeAudioSystem::Sound::volume() const {
    std::lock_guard guard(lock_);
    return volume_;
}

double FakeAudioSystem::Sound::rampSeconds() const {
    std::lock_guard guard(lock_);
    return rampSeconds_;
}

bool FakeAudioSystem::Sound::wasStopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

FakeAudioSystem::FakeAudioSystem(double sampleRate, uint32_t channelCount)
    : sampleRate_(sampleRate), channelCount_(channelCount) {}

FakeAudioSystem::~FakeAudioSystem() = default;

std::unique_ptr<platform::audio::AudioCaptureStream> FakeAudioSystem::open(
    const std::optional<std::string>& sourceName, std::function<void()> onConfigurationChange) {
    std::lock_guard guard(lock_);
    // The open is counted and its source recorded before any injected failure is thrown, so
    // openCount() and openedSources() include failed opens.
    ++openCount_;
    openedSources_.push_back(sourceName);
    if (failingOpens_ > 0) {
        // failingOpens_ counts down once per open; after `count` failures, opens succeed again.
        --failingOpens_;
        throw AudioSystemError(openFailure_, 5, openFailureCause_);
    }
    return std::make_unique<Stream>(*this, sampleRate_, channelCount_, std::move(onConfigurationChange));
}

void FakeAudioSystem::setFormat(double sampleRate, uint32_t channelCount) {
    std::lock_guard guard(lock_);
    sampleRate_ = sampleRate;
    channelCount_ = channelCount;
}

void FakeAudioSystem::failOpens(int count, std::string message, AudioSystemError::Cause cause) {
    std::lock_guard guard(lock_);
    failingOpens_ = count;
    openFailure_ = std::move(message);
    openFailureCause_ = cause;
}

bool FakeAudioSystem::deliver(std::span<const float> interleaved, uint64_t hostTime) {
    std::lock_guard guard(lock_);
    // No running stream, or a running stream whose start() got no callback, means the frames are
    // dropped and the caller sees false.
    if (running_ == nullptr || !running_->onFrames) {
        return false;
    }
    const uint32_t channels = running_->channels;
    // The byte size covers every interleaved sample: 960 floats at 2 channels give 3840 bytes and
    // a frame count of 960 / 2 = 480.
    platform::audio::AudioBuffer buffer{channels, static_cast<uint32_t>(interleaved.size() * sizeof(float)),
                                        const_cast<float*>(interleaved.data())};
    platform::audio::AudioTimeStamp timeStamp{hostTime, platform::audio::AudioTimeStamp::hostTimeValid};
    // The callback runs while lock_ is held, so it must not call any method of this system.
    running_->onFrames(std::span(&buffer, 1), static_cast<int64_t>(interleaved.size() / channels), timeStamp);
    return true;
}

void FakeAudioSystem::changeConfiguration() {
    // The handler is copied while the lock is held and called after it is released, so it may open
    // or stop streams on this system.
    std::function<void()> onChange;
    {
        std::lock_guard guard(lock_);
        if (running_ != nullptr) {
            onChange = running_->onChange;
        }
    }
    if (onChange) {
        onChange();
    }
}

bool FakeAudioSystem::isCapturing() const {
    std::lock_guard guard(lock_);
    return running_ != nullptr;
}

void FakeAudioSystem::waitUntilCapturing(bool capturing) const {
    std::unique_lock guard(lock_);
    // The predicate is checked first, so the call returns at once when capture is already in the
    // wanted state.
    changed_.wait(guard, [&] { return (running_ != nullptr) == capturing; });
}

std::vector<std::optional<std::string>> FakeAudioSystem::openedSources() const {
    std::lock_guard guard(lock_);
    return openedSources_;
}

int FakeAudioSystem::openCount() const {
    std::lock_guard guard(lock_);
    return openCount_;
}

std::vector<platform::audio::AudioInputDeviceInfo> FakeAudioSystem::inputDevices() {
    std::lock_guard guard(lock_);
    // A nonzero code set by failListing makes every listing throw until the code is set back to 0.
    if (listingError_ != 0) {
        throw AudioSystemError("Listing failed", listingError_);
    }
    return devices_;
}

std::optional<uint32_t> FakeAudioSystem::defaultInputDevice() {
    std::lock_guard guard(lock_);
    return default_;
}

void FakeAudioSystem::setDefaultInputDevice(uint32_t id) {
    std::lock_guard guard(lock_);
    // The counter rises before the failure check, so setDefaultCount() includes failed attempts.
    ++setDefaultCount_;
    if (settingError_ != 0) {
        throw AudioSystemError("Setting the default failed", settingError_);
    }
    default_ = id;
}

void FakeAudioSystem::onDevicesChanged(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    deviceHandlers_.push_back(std::move(handler));
}

void FakeAudioSystem::setDevices(std::vector<platform::audio::AudioInputDeviceInfo> devices) {
    std::lock_guard guard(lock_);
    devices_ = std::move(devices);
}

void FakeAudioSystem::setDefault(std::optional<uint32_t> id) {
    std::lock_guard guard(lock_);
    default_ = id;
}

void FakeAudioSystem::failListing(int code) {
    std::lock_guard guard(lock_);
    listingError_ = code;
}

void FakeAudioSystem::failSettingDefault(int code) {
    std::lock_guard guard(lock_);
    settingError_ = code;
}

int FakeAudioSystem::setDefaultCount() const {
    std::lock_guard guard(lock_);
    return setDefaultCount_;
}

void FakeAudioSystem::notifyDevicesChanged() {
    // A snapshot of the handlers, taken so they can run without the lock and register further
    // handlers.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard guard(lock_);
        handlers = deviceHandlers_;
    }
    for (const auto& handler : handlers) {
        handler();
    }
}

std::shared_ptr<platform::audio::PlayingSound> FakeAudioSystem::play(
    std::shared_ptr<const platform::audio::SoundData> sound) {
    // The new Sound starts as playing and stays so until the test calls finish() or the program
    // calls stop().
    auto playing = std::make_shared<Sound>(std::move(sound));
    std::lock_guard guard(lock_);
    played_.push_back(playing);
    return playing;
}

std::vector<std::shared_ptr<FakeAudioSystem::Sound>> FakeAudioSystem::played() const {
    std::lock_guard guard(lock_);
    return played_;
}

}  // namespace tessaphone::testing
