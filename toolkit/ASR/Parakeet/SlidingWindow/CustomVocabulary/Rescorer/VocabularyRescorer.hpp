#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tessaphone {

/// Rescores recognized words against the custom vocabulary.
class VocabularyRescorer {
public:
    /// One word judged by the rescorer: what was recognized, the best custom
    /// term found for it, and whether the term replaces the word.
    struct RescoringResult {
        std::string originalWord = {};
        float originalScore = 0;
        std::optional<std::string> replacementWord = std::nullopt;
        std::optional<float> replacementScore = std::nullopt;
        bool shouldReplace = false;
        std::string reason = {};

        bool operator==(const RescoringResult&) const = default;
    };
};

/// JSON object keyed by the field names, in field order. "replacementWord" and
/// "replacementScore" are written only when present and may be missing or
/// null on reading; the other keys are required. Non-finite scores are
/// written as null and read back as 0 (optional ones as absent).
void to_json(nlohmann::ordered_json& json, const VocabularyRescorer::RescoringResult& result);
void to_json(nlohmann::json& json, const VocabularyRescorer::RescoringResult& result);
void from_json(const nlohmann::json& json, VocabularyRescorer::RescoringResult& result);
void from_json(const nlohmann::ordered_json& json, VocabularyRescorer::RescoringResult& result);

}  // namespace tessaphone
