#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tessaphone {

/// One emitted token with its place in time.
struct TokenTiming {
    /// The token's text. The transducer path writes the vocabulary piece with
    /// every "▁" replaced by a space, so a word-initial token begins with a
    /// blank; other recognizers may leave the "▁" in place.
    std::string token = {};
    int64_t tokenId = 0;
    double startTime = 0;  ///< seconds from the start of the audio
    double endTime = 0;    ///< seconds from the start of the audio
    float confidence = 0;  ///< 0 to 1

    bool operator==(const TokenTiming&) const = default;
};

/// JSON object with the keys "token", "tokenId", "startTime", "endTime",
/// "confidence", in that order, all required on reading. A number that is not
/// finite is written as null and read back as 0.
void to_json(nlohmann::ordered_json& json, const TokenTiming& timing);
void to_json(nlohmann::json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing);

}  // namespace tessaphone
