#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The Sortformer family's failures; `what()` is the case's description.
class SortformerError : public Error {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    /// "Failed to load Sortformer model: " + message.
    static SortformerError modelLoadFailed(std::string message);
    /// "Preprocessor failed: " + message.
    static SortformerError preprocessorFailed(std::string message);
    /// "Inference failed: " + message.
    static SortformerError inferenceFailed(std::string message);
    /// "Invalid state: " + message.
    static SortformerError invalidState(std::string message);
    /// "Configuration error: " + message.
    static SortformerError configurationError(std::string message);
    /// "Insufficient chunk length: " + message.
    static SortformerError insufficientChunkLength(std::string message);
    /// "Insufficient preds length: " + message.
    static SortformerError insufficientPredsLength(std::string message);
    /// "Sortformer diarizer not initialized. Call initialize() first."
    static SortformerError notInitialized();
    /// "Invalid audio data provided."
    static SortformerError invalidAudioData();

    Kind kind() const { return kind_; }
    /// The payload of the cases that carry one; empty for the others.
    const std::string& detail() const { return detail_; }

private:
    SortformerError(Kind kind, std::string message, std::string detail = {});

    Kind kind_;
    std::string detail_;
};

}  // namespace tessaphone
