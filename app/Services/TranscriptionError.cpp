#include "app/Services/TranscriptionError.hpp"

namespace vesk {

TranscriptionError TranscriptionError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "The speech model is still loading"};
}

TranscriptionError TranscriptionError::microphonePermissionDenied() {
    return {Kind::microphonePermissionDenied,
            "Microphone access is off. Turn it on in System Settings → Privacy & Security → Microphone."};
}

TranscriptionError TranscriptionError::noMicrophone() {
    return {Kind::noMicrophone, "No microphone is available"};
}

}  // namespace vesk
