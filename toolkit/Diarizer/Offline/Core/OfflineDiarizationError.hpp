#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The offline diarization pipeline's failures; `what()` is the case's description.
class OfflineDiarizationError : public Error {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        invalidSpan,
        noSpeechDetected,
    };

    /// "Model not loaded: " + text.
    static OfflineDiarizationError modelNotLoaded(std::string text);
    /// "Invalid configuration: " + text.
    static OfflineDiarizationError invalidConfiguration(std::string text);
    /// "Invalid batch size: " + text.
    static OfflineDiarizationError invalidBatchSize(std::string text);
    /// "Processing failed: " + text.
    static OfflineDiarizationError processingFailed(std::string text);
    /// "Failed to export data: " + text.
    static OfflineDiarizationError exportFailed(std::string text);
    /// "Invalid span: " + text.
    static OfflineDiarizationError invalidSpan(std::string text);
    /// "No speech detected in audio".
    static OfflineDiarizationError noSpeechDetected();

    Kind kind() const { return kind_; }
    /// The case's text; empty for `noSpeechDetected`.
    const std::string& detail() const { return detail_; }

private:
    OfflineDiarizationError(Kind kind, const char* prefix, std::string detail);

    Kind kind_;
    std::string detail_;
};

}  // namespace tessaphone
