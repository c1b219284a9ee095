/*
 * Checks recordings and speaker embeddings against fixed thresholds before diarization. Audio is
 * judged by its length at 16 kHz and its loudness, and an embedding by being finite and by its
 * norm.
 */
#include "toolkit/Diarizer/Segmentation/AudioValidation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/VectorOps.hpp"

namespace tessaphone {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
    AudioValidationResult result;
    // Example: 8000 samples give 0.5 s, which adds the too-short issue.
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    // Empty input gets an RMS of 0 without calling the DSP routine, so it is also reported as too
    // quiet. An empty span therefore yields all three issues.
    const float rms = samples.empty() ? 0.0f : platform::dsp::rms(samples);
    if (rms < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) {
    if (embedding.empty()) return false;
    if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) return false;
    return std::sqrt(platform::dsp::dot(embedding, embedding)) > 0.1f;
}

}  // namespace tessaphone
