/*
 * Builds and checks custom-vocabulary terms and maps them to and from JSON. Decoding goes through
 * the same constructor as the loaders, which clamps the per-term similarity and derives the
 * lower-cased text, so every term gets the same normalization. requireUsable is a separate check
 * that throws on the first value a recognizer could not use.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyJson.hpp"
#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

// NaN is tested first because it fails both comparisons. For example, 1.3 becomes 1, -0.2 and NaN
// become 0, and 0.7 stays as it is.
std::optional<float> clampedSimilarity(std::optional<float> value) {
    if (!value) return std::nullopt;
    if (std::isnan(*value) || *value < 0) return 0.0F;
    if (*value > 1) return 1.0F;
    return value;
}

}  // namespace

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int64_t>> tokenIds,
                                           std::optional<std::vector<int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(clampedSimilarity(minSimilarity)),
      textLowercased(platform::text::lowercased(this->text)) {}

void requireUsable(const CustomVocabularyTerm& term, const std::function<bool(int64_t)>& isTokenId,
                   const std::function<bool(int64_t)>& isCtcTokenId) {
    const auto refuse = [&](const std::string& what) {
        throw std::invalid_argument("Custom vocabulary term \"" + term.text + "\": " + what);
    };
    if (term.weight && !std::isfinite(*term.weight))
        refuse("the weight " + platform::text::swiftDescription(*term.weight) + " is not a finite number");
    // A missing id list or an empty predicate skips the check. The first bad id throws, so only
    // one is reported.
    const auto check = [&](const std::optional<std::vector<int64_t>>& ids, const std::function<bool(int64_t)>& valid,
                           const char* name) {
        if (!ids || !valid) return;
        for (const auto id : *ids)
            if (!valid(id)) refuse(std::string(name) + " " + std::to_string(id) + " is outside the vocabulary");
    };
    check(term.tokenIds, isTokenId, "token id");
    check(term.ctcTokenIds, isCtcTokenId, "CTC token id");
}

// Keys appear only for present optionals, so an absent list encodes as no key while an empty list
// encodes as [].
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term) {
    json = nlohmann::json::object();
    json["text"] = term.text;
    if (term.weight) json["weight"] = jsonNumber(*term.weight);
    if (term.aliases) json["aliases"] = *term.aliases;
    if (term.tokenIds) json["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) json["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) json["minSimilarity"] = jsonNumber(*term.minSimilarity);
}

void from_json(const nlohmann::json& json, CustomVocabularyTerm& term) {
    using namespace vocabularyjson;
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a term must be an object", &json);
    // Every key is read before the constructor runs, so a bad field throws and leaves term
    // unchanged; otherwise the new term replaces it whole.
    term = CustomVocabularyTerm(requiredString(json, "text"), optionalFloat(json, "weight"),
                                optionalStrings(json, "aliases"), optionalIntegers(json, "tokenIds"),
                                optionalIntegers(json, "ctcTokenIds"), optionalFloat(json, "minSimilarity"));
}

}  // namespace tessaphone
