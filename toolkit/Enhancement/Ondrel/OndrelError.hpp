#pragma once

#include <cstdint>
#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The Ondrel family's errors. Cancellation is never one of them: it stays
/// platform::concurrency::CancellationError.
class OndrelError : public Error {
public:
    enum class Kind { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    /// "Failed to load Ondrel model: " + detail.
    static OndrelError modelLoadingFailed(std::string detail);
    /// "Ondrel mic (<mic>) and reference (<reference>) sample counts differ".
    static OndrelError lengthMismatch(int64_t mic, int64_t reference);
    /// "Ondrel processing failed: " + detail.
    static OndrelError modelProcessingFailed(std::string detail);
    /// "Ondrel not initialized".
    static OndrelError notInitialized();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return message(); }
    /// The text of modelLoadingFailed and modelProcessingFailed; empty otherwise.
    const std::string& detail() const { return detail_; }
    /// The counts of lengthMismatch; 0 otherwise.
    int64_t mic() const { return mic_; }
    int64_t reference() const { return reference_; }

private:
    OndrelError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

    Kind kind_;
    std::string detail_;
    int64_t mic_ = 0;
    int64_t reference_ = 0;
};

}  // namespace tessaphone
