#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/Shared/ASRPerformanceMetrics.hpp"

namespace tessaphone {

/// The outcome of one transcription, shared by every recognizer of the toolkit.
/// Built with the four required fields first, the optional ones after:
/// `ASRResult{text, confidence, duration, processingTime}`.
struct ASRResult {
    std::string text = {};      ///< final transcript
    float confidence = 0;       ///< overall confidence of the transcript, 0 to 1
    double duration = 0;        ///< length of the transcribed audio, seconds
    double processingTime = 0;  ///< wall-clock time the transcription took, seconds
    std::optional<std::vector<TokenTiming>> tokenTimings =
        std::nullopt;  ///< one per emitted token, in time order
    std::optional<ASRPerformanceMetrics> performanceMetrics = std::nullopt;
    /// Custom-vocabulary terms the keyword spotter found in the audio.
    std::optional<std::vector<std::string>> ctcDetectedTerms = std::nullopt;
    /// Custom-vocabulary terms that were written into the text.
    std::optional<std::vector<std::string>> ctcAppliedTerms = std::nullopt;
    /// One record per word the vocabulary rescorer judged.
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> ctcReplacements = std::nullopt;

    /// The real-time factor: duration / processingTime, both as 32-bit floats.
    /// Unguarded: a zero processing time gives +infinity (NaN when the duration
    /// is zero too).
    float rtfx() const;

    /// A copy with the text and the three biasing fields replaced by the
    /// arguments (an absent argument clears its field); confidence, duration,
    /// processing time, token timings and metrics carry over.
    ASRResult withRescoring(
        std::string text, std::optional<std::vector<std::string>> detected,
        std::optional<std::vector<std::string>> applied,
        std::optional<std::vector<VocabularyRescorer::RescoringResult>> replacements) const;

    bool operator==(const ASRResult&) const = default;
};

/// JSON object with the keys "text", "confidence", "duration",
/// "processingTime", "tokenTimings", "performanceMetrics", "ctcDetectedTerms",
/// "ctcAppliedTerms", "ctcReplacements", in that order. The first four are
/// always written and required on reading; an optional member is written only
/// when present and reads as absent when missing or null. Unknown keys are
/// ignored. JSON has no infinity or NaN: a non-finite number is written as null
/// and a null required number reads back as 0.
void to_json(nlohmann::ordered_json& json, const ASRResult& result);
void to_json(nlohmann::json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);
void from_json(const nlohmann::ordered_json& json, ASRResult& result);

}  // namespace tessaphone
