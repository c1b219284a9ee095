/*
 * Serialises TokenTiming to and from JSON. Only the ordered-JSON writer and the plain-JSON reader
 * do the work. The other two overloads convert between the JSON types and delegate to them, so key
 * order and validation live in one place each.
 */
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"

#include <nlohmann/json.hpp>

#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

void to_json(nlohmann::ordered_json& json, const TokenTiming& timing) {
    json = nlohmann::ordered_json::object();
    json["token"] = timing.token;
    json["tokenId"] = timing.tokenId;
    json["startTime"] = finiteJsonNumber(timing.startTime);
    json["endTime"] = finiteJsonNumber(timing.endTime);
    json["confidence"] = finiteJsonNumber(timing.confidence);
}

void to_json(nlohmann::json& json, const TokenTiming& timing) {
    json = nlohmann::ordered_json(timing);
}

void from_json(const nlohmann::json& json, TokenTiming& timing) {
    // Filled in a local first, so if `at` throws on a missing key, the caller's timing is left
    // untouched.
    TokenTiming decoded;
    json.at("token").get_to(decoded.token);
    json.at("tokenId").get_to(decoded.tokenId);
    decoded.startTime = numberOrDefault(json.at("startTime"), 0.0);
    decoded.endTime = numberOrDefault(json.at("endTime"), 0.0);
    decoded.confidence = numberOrDefault(json.at("confidence"), 0.0f);
    timing = std::move(decoded);
}

void from_json(const nlohmann::ordered_json& json, TokenTiming& timing) {
    from_json(nlohmann::json(json), timing);
}

}  // namespace tessaphone
