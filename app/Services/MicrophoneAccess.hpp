#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/Services/TranscriptionError.hpp"
#include "platform/audio/AudioCapture.hpp"

namespace vesk {

/// Whether the application may use the microphone, read from the audio
/// system itself: PulseAudio has no per-application permission, so access
/// counts as authorised unless opening the input fails, which reads as denied.
///
/// It sits between the recorder and the audio system: every open goes through
/// it, a successful one marks access as authorised, and a failed one marks it
/// denied and fails with `TranscriptionError::microphonePermissionDenied`
/// naming the cause (no sound server, the input gone, or the audio system's
/// reason), which `deniedError()` keeps for the next refused start.
/// While access is not known to be authorised (at first, and after a failure),
/// `isAuthorized()` tries opening the input dictation records from (the chosen
/// source, else the default input) once and closes it again.
/// Safe to use from any thread.
class MicrophoneAccess final : public platform::audio::AudioCapture {
public:
    explicit MicrophoneAccess(platform::audio::AudioCapture& capture) : capture_(capture) {}

    bool isAuthorized();
    /// The input `isAuthorized()` tries: a source by name, or the default input.
    void setInputSource(std::optional<std::string> sourceName);
    /// The error of the last failed open (the cause unknown before one failed).
    TranscriptionError deniedError();

    std::unique_ptr<platform::audio::AudioCaptureStream> open(
        const std::optional<std::string>& sourceName, std::function<void()> onConfigurationChange) override;

private:
    /// Notes the outcome of an open; true when a failure should be logged
    /// (the first one, or one that differs from the last).
    bool note(bool authorized, const std::string& failure = {},
              TranscriptionError::MicrophoneProblem problem = TranscriptionError::MicrophoneProblem::unknown);

    platform::audio::AudioCapture& capture_;
    std::mutex lock_;
    bool authorized_ = false;
    std::string lastFailure_;
    std::optional<std::string> inputSource_;
    TranscriptionError::MicrophoneProblem lastProblem_ = TranscriptionError::MicrophoneProblem::unknown;
};

}  // namespace vesk
