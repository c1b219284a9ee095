#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/AudioCapture.hpp"

namespace vesk {

/// Whether the application may use the microphone, read from the audio
/// system itself: PulseAudio has no per-application permission, so access
/// counts as authorised unless opening the input fails, which reads as denied.
///
/// It sits between the recorder and the audio system: every open goes through
/// it, a successful one marks access as authorised, and a failed one marks it
/// denied and fails with `TranscriptionError::microphonePermissionDenied`.
/// While access is not known to be authorised (at first, and after a failure),
/// `isAuthorized()` tries opening the default input once and closes it again.
/// Safe to use from any thread.
class MicrophoneAccess final : public platform::audio::AudioCapture {
public:
    explicit MicrophoneAccess(platform::audio::AudioCapture& capture) : capture_(capture) {}

    bool isAuthorized();

    std::unique_ptr<platform::audio::AudioCaptureStream> open(
        const std::optional<std::string>& sourceName, std::function<void()> onConfigurationChange) override;

private:
    /// Notes the outcome of an open; true when a failure should be logged
    /// (the first one, or one that differs from the last).
    bool note(bool authorized, const std::string& failure = {});

    platform::audio::AudioCapture& capture_;
    std::mutex lock_;
    bool authorized_ = false;
    std::string lastFailure_;
};

}  // namespace vesk
