#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The neural voice-activity detector's errors.
class VadError : public Error {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    /// "Model processing failed: " + detail: every fault of one inference.
    static VadError modelProcessingFailed(std::string detail);
    /// "VAD system not initialized".
    static VadError notInitialized();
    /// "Failed to load VAD model".
    static VadError modelLoadingFailed();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return message(); }
    /// The payload of modelProcessingFailed; empty otherwise.
    const std::string& detail() const { return detail_; }

private:
    VadError(Kind kind, std::string message, std::string detail = {})
        : Error(std::move(message)), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace tessaphone
