/*
 * Converts ChunkEmbedding to and from JSON. Writing uses ordered_json, so keys come out in field
 * order, and each embedding256 value goes through jsonNumber. Reading accepts plain json. `at`
 * throws when a key is missing, and `get` throws when a value has the wrong type, so a partial
 * record never loads.
 */
#include "toolkit/Diarizer/Core/ChunkEmbedding.hpp"

#include <nlohmann/json.hpp>

#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const float value : embedding.embedding256)
        values.push_back(jsonNumber(value));
    // rho128 is written as-is, even when it is empty.
    json = {{"speakerId", embedding.speakerId},
                                      {"chunkIndex", embedding.chunkIndex},
                                      {"speakerIndex", embedding.speakerIndex},
                                      {"startTimeSeconds", embedding.startTimeSeconds},
                                      {"endTimeSeconds", embedding.endTimeSeconds},
                                      {"embedding256", values},
                                      {"rho128", embedding.rho128}};
}

void from_json(const nlohmann::json& json, ChunkEmbedding& embedding) {
    embedding.speakerId = json.at("speakerId").get<std::string>();
    embedding.chunkIndex = json.at("chunkIndex").get<int64_t>();
    embedding.speakerIndex = json.at("speakerIndex").get<int64_t>();
    embedding.startTimeSeconds = json.at("startTimeSeconds").get<double>();
    embedding.endTimeSeconds = json.at("endTimeSeconds").get<double>();
    embedding.embedding256 = json.at("embedding256").get<std::vector<float>>();
    embedding.rho128 = json.at("rho128").get<std::vector<double>>();
}

}  // namespace tessaphone
