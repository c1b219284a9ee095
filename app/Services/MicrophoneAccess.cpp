#include "app/Services/MicrophoneAccess.hpp"

#include "app/Services/Console.hpp"
#include "app/Services/TranscriptionError.hpp"

namespace vesk {

void MicrophoneAccess::note(bool authorized) {
    std::lock_guard guard(lock_);
    authorized_ = authorized;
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
        note(false);
        console::logLine(std::string("[Vesk] The microphone could not be opened: ") + error.what());
        throw TranscriptionError::microphonePermissionDenied();
    }
}

}  // namespace vesk
