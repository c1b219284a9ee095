#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace tessaphone {

/// Corrects a finished transcript of the attention recognizer with the custom vocabulary: the terms are
/// spotted in the same audio, and each one found replaces the words that resemble it or, when nothing
/// resembles it closely enough, is inserted where its time falls in the text. Immutable.
struct CanaryKeywordBooster {
    struct Result {
        std::string text;
        /// Distinct detected terms (one per lower-cased text), in ascending code-point order.
        std::vector<std::string> detected;
        /// Terms that replaced words or were inserted, in the order applied.
        std::vector<std::string> applied;
        bool operator==(const Result&) const = default;
    };

    std::shared_ptr<const CtcKeywordSpotter> spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore = 0;
    float minSimilarity = 0;
    float maxSimilarity = 0.97F;
    bool insertOnMiss = false;
    float insertScoreFloor = 0;

    /// Fetches and loads the 110M CTC model set and its tokenizer from the default folder. Errors pass
    /// through.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss,
                                     float insertScoreFloor);

    /// Spots the terms in the samples and corrects the transcript. Only the spotter's errors are thrown.
    Result boost(const std::string& transcript, std::span<const float> audioSamples,
                 const CustomVocabularyContext& vocabulary) const;

    /// The correction itself, from the spotter's detections over `sampleCount` samples at 16 kHz.
    Result apply(const std::string& transcript,
                 const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
                 size_t sampleCount) const;

    /// The context with CTC ids from the tokenizer for every term that has none.
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    /// Lower case without punctuation.
    static std::string normalize(std::string_view text);
};

}  // namespace tessaphone
