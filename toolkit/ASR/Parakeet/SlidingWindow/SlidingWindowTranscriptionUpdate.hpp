#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"

namespace tessaphone {

/// What one decoded window of a sliding-window stream reports.
struct SlidingWindowTranscriptionUpdate {
    /// The window's text after vocabulary rescoring (the decoder's text without it).
    std::string text;
    bool isConfirmed = false;
    /// Computed before rescoring.
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    /// As the decode returned them, unknown pieces included.
    std::vector<int64_t> tokenIds;
    /// Seconds from the start of the stream.
    std::vector<TokenTiming> tokenTimings;
    /// Empty when no rescoring output exists.
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    /// None when no replacement was applied.
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> ctcReplacements;

    /// The text of each token timing, in order.
    std::vector<std::string> tokens() const;
};

}  // namespace tessaphone
