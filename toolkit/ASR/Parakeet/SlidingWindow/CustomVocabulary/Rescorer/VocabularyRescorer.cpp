/*
 * Converts a RescoringResult to and from nlohmann JSON in both the ordered and the plain flavours.
 * The ordered writer is the single source of the layout, and the plain writer copies its output.
 * The plain reader does the decoding, and the ordered reader converts its input to plain JSON and
 * hands it on.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <nlohmann/json.hpp>

#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

void to_json(nlohmann::ordered_json& json, const VocabularyRescorer::RescoringResult& result) {
    json = nlohmann::ordered_json::object();
    json["originalWord"] = result.originalWord;
    // Routing scores through finiteJsonNumber means a NaN or infinite score never reaches the JSON
    // as a raw number.
    json["originalScore"] = finiteJsonNumber(result.originalScore);
    if (result.replacementWord) json["replacementWord"] = *result.replacementWord;
    if (result.replacementScore) json["replacementScore"] = finiteJsonNumber(*result.replacementScore);
    json["shouldReplace"] = result.shouldReplace;
    json["reason"] = result.reason;
}

void to_json(nlohmann::json& json, const VocabularyRescorer::RescoringResult& result) {
    // The object is built as ordered_json first, so the field order of its construction is fixed
    // in one place before it is assigned into the plain json.
    json = nlohmann::ordered_json(result);
}

void from_json(const nlohmann::json& json, VocabularyRescorer::RescoringResult& result) {
    VocabularyRescorer::RescoringResult decoded;
    json.at("originalWord").get_to(decoded.originalWord);
    decoded.originalScore = numberOrDefault(json.at("originalScore"), 0.0f);
    // A key that is present but null decodes the same as a missing one, so the optional stays
    // empty.
    if (auto word = json.find("replacementWord"); word != json.end() && !word->is_null()) {
        decoded.replacementWord = word->get<std::string>();
    }
    if (auto score = json.find("replacementScore"); score != json.end() && !score->is_null()) {
        decoded.replacementScore = numberOrDefault(*score, 0.0f);
    }
    json.at("shouldReplace").get_to(decoded.shouldReplace);
    json.at("reason").get_to(decoded.reason);
    // Decoding into a local and moving it in at the end means a missing required key throws from
    // at() and leaves `result` unchanged.
    result = std::move(decoded);
}

void from_json(const nlohmann::ordered_json& json, VocabularyRescorer::RescoringResult& result) {
    // The ordered input is copied into a plain json so both readers share the same decoding rules.
    from_json(nlohmann::json(json), result);
}

}  // namespace tessaphone
