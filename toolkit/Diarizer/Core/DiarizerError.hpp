#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The segmentation diarizer's failures; `what()` is the case's description.
class DiarizerError : public Error {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    /// "Processing failed: " + message.
    static DiarizerError processingFailed(std::string message);
    /// "Diarization system not initialized. Call initialize() first."
    static DiarizerError notInitialized();
    /// "Failed to download required models."
    static DiarizerError modelDownloadFailed();
    /// "Failed to compile CoreML models."
    static DiarizerError modelCompilationFailed();
    /// "Failed to extract speaker embedding from audio."
    static DiarizerError embeddingExtractionFailed();
    /// "Invalid audio data provided."
    static DiarizerError invalidAudioData();
    /// "Failed to allocate ANE-aligned memory."
    static DiarizerError memoryAllocationFailed();
    /// "Array bounds exceeded for zero-copy view."
    static DiarizerError invalidArrayBounds();

    Kind kind() const { return kind_; }
    /// The message of `processingFailed`; empty for the other kinds.
    const std::string& detail() const { return detail_; }

private:
    DiarizerError(Kind kind, std::string message, std::string detail = {});

    Kind kind_;
    std::string detail_;
};

}  // namespace tessaphone
