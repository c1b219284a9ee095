#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/text/CaseMapping.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyJson.hpp"
#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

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
    term = CustomVocabularyTerm(requiredString(json, "text"), optionalFloat(json, "weight"),
                                optionalStrings(json, "aliases"), optionalIntegers(json, "tokenIds"),
                                optionalIntegers(json, "ctcTokenIds"), optionalFloat(json, "minSimilarity"));
}

}  // namespace tessaphone
