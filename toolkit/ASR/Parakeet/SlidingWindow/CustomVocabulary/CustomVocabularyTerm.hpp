#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessaphone {

/// One custom term: its canonical spelling, boost, aliases, token ids and own similarity threshold.
/// Wherever a term is made (constructor, JSON decoding, the loaders) a present `minSimilarity` is clamped
/// to [0, 1] (NaN becomes 0) and `textLowercased` is derived from `text`; the weight is kept as given.
struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int64_t>> tokenIds;
    std::optional<std::vector<int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;
    /// `text` with the full, locale-independent lower-case mapping; never encoded.
    std::string textLowercased;

    CustomVocabularyTerm() = default;
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    bool operator==(const CustomVocabularyTerm&) const = default;
};

/// Refuses a term a recognizer cannot use: a weight that is present and not finite, or an id of
/// `tokenIds` (`ctcTokenIds`) for which `isTokenId` (`isCtcTokenId`) is false; an empty check accepts
/// every id. Throws `std::invalid_argument` naming the term and the value. Each recognizer's setter
/// runs this over every term before it changes anything.
void requireUsable(const CustomVocabularyTerm& term, const std::function<bool(int64_t)>& isTokenId,
                   const std::function<bool(int64_t)>& isCtcTokenId);

/// JSON with the keys "text", "weight", "aliases", "tokenIds", "ctcTokenIds", "minSimilarity"; absent
/// optionals are left out on encoding, and null counts as absent on decoding. Decoding is strict about
/// types (an id must be an integer) and throws nlohmann::json exceptions.
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term);
void from_json(const nlohmann::json& json, CustomVocabularyTerm& term);

}  // namespace tessaphone
