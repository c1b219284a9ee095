/*
 * Implements ASRResult's real-time factor, its rescoring copy and its JSON conversion in both
 * nlohmann container types. The ordered writer builds the object and the plain writer converts its
 * output. The plain reader does the decoding, and the ordered reader converts its input to plain
 * json and hands it over. Reading fills a separate value and assigns it only at the end.
 */
#include "toolkit/ASR/Parakeet/ASRResult.hpp"

#include <nlohmann/json.hpp>

#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

/// The member at `key`, or nothing when it is missing or null.
template <class T>
std::optional<T> optionalMember(const nlohmann::json& json, const char* key) {
    // `find` rather than `at`, so a missing key is not an error here; a present member of the
    // wrong type still throws from `get`.
    auto member = json.find(key);
    if (member == json.end() || member->is_null()) return std::nullopt;
    return member->get<T>();
}

}  // namespace

float ASRResult::rtfx() const {
    return static_cast<float>(duration) / static_cast<float>(processingTime);
}

ASRResult ASRResult::withRescoring(
    std::string newText, std::optional<std::vector<std::string>> detected,
    std::optional<std::vector<std::string>> applied,
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> replacements) const {
    // Starting from a full copy is what carries confidence, duration, processing time, token
    // timings and metrics into the result unchanged.
    ASRResult result = *this;
    result.text = std::move(newText);
    result.ctcDetectedTerms = std::move(detected);
    result.ctcAppliedTerms = std::move(applied);
    result.ctcReplacements = std::move(replacements);
    return result;
}

void to_json(nlohmann::ordered_json& json, const ASRResult& result) {
    json = nlohmann::ordered_json::object();
    json["text"] = result.text;
    json["confidence"] = finiteJsonNumber(result.confidence);
    json["duration"] = finiteJsonNumber(result.duration);
    json["processingTime"] = finiteJsonNumber(result.processingTime);
    if (result.tokenTimings) json["tokenTimings"] = *result.tokenTimings;
    // The metrics go through their plain-json conversion before being stored in the ordered
    // object.
    if (result.performanceMetrics) json["performanceMetrics"] = nlohmann::json(*result.performanceMetrics);
    if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
    if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
    if (result.ctcReplacements) json["ctcReplacements"] = *result.ctcReplacements;
}

void to_json(nlohmann::json& json, const ASRResult& result) {
    // A plain json object keeps its keys sorted rather than in insertion order, so only the
    // ordered form keeps the documented key order.
    json = nlohmann::ordered_json(result);
}

void from_json(const nlohmann::json& json, ASRResult& result) {
    // Decoding into a local means a throw partway, such as `at` on a missing required key, leaves
    // the caller's `result` as it was.
    ASRResult decoded;
    json.at("text").get_to(decoded.text);
    decoded.confidence = numberOrDefault(json.at("confidence"), 0.0f);
    decoded.duration = numberOrDefault(json.at("duration"), 0.0);
    decoded.processingTime = numberOrDefault(json.at("processingTime"), 0.0);
    decoded.tokenTimings = optionalMember<std::vector<TokenTiming>>(json, "tokenTimings");
    decoded.performanceMetrics = optionalMember<ASRPerformanceMetrics>(json, "performanceMetrics");
    decoded.ctcDetectedTerms = optionalMember<std::vector<std::string>>(json, "ctcDetectedTerms");
    decoded.ctcAppliedTerms = optionalMember<std::vector<std::string>>(json, "ctcAppliedTerms");
    decoded.ctcReplacements =
        optionalMember<std::vector<VocabularyRescorer::RescoringResult>>(json, "ctcReplacements");
    result = std::move(decoded);
}

void from_json(const nlohmann::ordered_json& json, ASRResult& result) {
    // One conversion to plain json lets both container types share the single reader above.
    from_json(nlohmann::json(json), result);
}

}  // namespace tessaphone
