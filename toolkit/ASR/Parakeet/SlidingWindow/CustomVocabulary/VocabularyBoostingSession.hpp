#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace tessaphone {

/// The one object through which a recognizer applies a custom vocabulary: after each transcription it
/// spots the terms in the same audio and rescores the transcript against them. Immutable once built.
struct VocabularyBoostingSession {
    AppLogger logger{"VocabBoosting"};
    /// The usable list: every term has CTC token ids.
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcKeywordSpotter> spotter;
    VocabularyRescorer rescorer;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig;

    /// Tokenizes the terms that lack CTC ids with the tokenizer of the models' default folder (dropping
    /// those that encode to nothing), builds the spotter and the rescorer. Tokenizer load errors pass
    /// through. `config` defaults to `VocabularyRescorer::Config::defaultConfig()`. A term with a weight
    /// that is not finite, or with a CTC id outside the models' vocabulary (other than the wildcard), is
    /// refused first with `std::invalid_argument` naming it (`requireUsable`).
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              std::optional<VocabularyRescorer::Config> config = std::nullopt);

    /// The rescored transcript, or nothing when the transcript stays as it is and no term was heard.
    /// `tokenTimings` are in seconds from the start of `audioSamples` (16 kHz mono). Never throws.
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             std::span<const float> audioSamples) const;

    /// Whether rescoring could change anything; runs no model.
    bool hasCTCRescoringCandidates(const std::string& text,
                                   const std::vector<TokenTiming>& tokenTimings) const;

    /// The tokenizing step of creation: terms without CTC ids get those of `encode(text)`, and terms
    /// that encode to nothing are dropped. Logs the number tokenized (info) and the number dropped
    /// (warning); the dropped terms themselves, being the user's own words, reach the debug log only.
    static CustomVocabularyContext tokenizingMissingTerms(
        const CustomVocabularyContext& vocabulary,
        const std::function<std::vector<int64_t>(std::string_view)>& encode);

    /// Rescue floors of 0.3 and 0.5; the rest as the default configuration. Built once.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    /// The texts of the detected terms by start time, once per lower-cased text.
    static std::vector<std::string> detectedTermTexts(
        const std::vector<CtcKeywordSpotter::KeywordDetection>& detections);

    /// The least similarity of a candidate: the larger of the size-based and the list's own.
    float minSimilarity() const;
};

}  // namespace tessaphone
