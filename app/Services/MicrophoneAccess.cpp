/*
 * Wraps another AudioCapture so that every open records its outcome. A success marks access
 * authorized. A failure stores the message and a problem kind, logs it when it differs from the
 * last one, and throws microphonePermissionDenied. isAuthorized reuses a known success or probes
 * by opening and stopping a stream.
 */
#include "app/Services/MicrophoneAccess.hpp"

#include "app/Services/Console.hpp"
#include "platform/audio/AudioSystemError.hpp"

namespace vesk {

namespace {

using Problem = TranscriptionError::MicrophoneProblem;

// Exceptions other than AudioSystemError, and its other cause, map to cannotOpen.
Problem problemOf(const std::exception& error) {
    const auto* audio = dynamic_cast<const platform::audio::AudioSystemError*>(&error);
    if (!audio) return Problem::cannotOpen;
    switch (audio->cause()) {
        case platform::audio::AudioSystemError::Cause::serverUnreachable:
            return Problem::serverUnreachable;
        case platform::audio::AudioSystemError::Cause::noSuchDevice:
            return Problem::inputGone;
        case platform::audio::AudioSystemError::Cause::other:
            break;
    }
    return Problem::cannotOpen;
}

}  // namespace

// Example: a first failure "X" differs from the empty message and is logged, and "X" again is not.
// A success stores the empty message, so the next failure logs again.
bool MicrophoneAccess::note(bool authorized, const std::string& failure, Problem problem) {
    std::lock_guard guard(lock_);
    authorized_ = authorized;
    lastProblem_ = problem;
    // The popover polls access once a second while it is missing: say it once.
    const bool changed = failure != lastFailure_;
    lastFailure_ = failure;
    return !authorized && changed;
}

void MicrophoneAccess::setInputSource(std::optional<std::string> sourceName) {
    std::lock_guard guard(lock_);
    inputSource_ = std::move(sourceName);
}

bool MicrophoneAccess::isAuthorized() {
    std::optional<std::string> source;
    {
        std::lock_guard guard(lock_);
        if (authorized_) return true;
        source = inputSource_;
    }
    // The probe runs outside the lock because open calls note, which takes lock_ itself.
    try {
        open(source, [] {})->stop();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<platform::audio::AudioCaptureStream> MicrophoneAccess::open(
    const std::optional<std::string>& sourceName, std::function<void()> onConfigurationChange) {
    try {
        auto stream = capture_.open(sourceName, std::move(onConfigurationChange));
        note(true);
        return stream;
    } catch (const std::exception& error) {
        if (note(false, error.what(), problemOf(error)))
            console::logLine(std::string("[Vesk] The microphone could not be opened: ") + error.what());
        throw TranscriptionError::microphonePermissionDenied(problemOf(error), error.what());
    }
}

TranscriptionError MicrophoneAccess::deniedError() {
    std::lock_guard guard(lock_);
    return TranscriptionError::microphonePermissionDenied(lastProblem_, lastFailure_);
}

}  // namespace vesk
