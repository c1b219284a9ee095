#pragma once

#include <span>
#include <string>
#include <vector>

namespace tessaphone {

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;
};

/// Whether audio (16 kHz) and speaker embeddings are usable for diarization.
struct AudioValidation {
    /// Issues in order: "Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or
    /// silent" (RMS below 0.01).
    static AudioValidationResult validateAudio(std::span<const float> samples);
    /// Non-empty, finite, Euclidean norm above 0.1.
    static bool validateEmbedding(std::span<const float> embedding);
};

}  // namespace tessaphone
