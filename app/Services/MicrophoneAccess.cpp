#include "app/Services/MicrophoneAccess.hpp"

#include "app/Services/Console.hpp"
#include "app/Services/TranscriptionError.hpp"

namespace vesk {

bool MicrophoneAccess::note(bool authorized, const std::string& failure) {
    std::lock_guard guard(lock_);
    authorized_ = authorized;
    // The popover polls access once a second while it is missing: say it once.
    const bool changed = failure != lastFailure_;
    lastFailure_ = failure;
    return !authorized && changed;
}

bool MicrophoneAccess::isAuthorized() {
    {
        std::lock_guard guard(lock_);
        if (authorized_) return true;
    }
    try {
        open(std::nullopt, [] {})->stop();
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
        if (note(false, error.what()))
            console::logLine(std::string("[Vesk] The microphone could not be opened: ") + error.what());
        throw TranscriptionError::microphonePermissionDenied();
    }
}

}  // namespace vesk
