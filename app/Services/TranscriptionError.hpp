#pragma once

#include "toolkit/Shared/Error.hpp"

namespace vesk {

/// Why a dictation cannot start. `what()` is the sentence shown to the user.
class TranscriptionError : public tessaphone::Error {
public:
    enum class Kind { modelsNotLoaded, microphonePermissionDenied, noMicrophone };

    static TranscriptionError modelsNotLoaded();
    static TranscriptionError microphonePermissionDenied();
    static TranscriptionError noMicrophone();

    Kind kind() const { return kind_; }

private:
    TranscriptionError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

}  // namespace vesk
