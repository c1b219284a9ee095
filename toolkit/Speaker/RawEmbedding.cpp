/*
 * Builds and serialises one history entry. The public constructor upper-cases the segment id and
 * normalises the embedding to unit length. fromJSON checks the id is a UUID, canonicalises it, and
 * goes through the private Stored-tag constructor, which keeps the stored vector unchanged.
 */
#include "toolkit/Speaker/RawEmbedding.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/sys/Uuid.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

/// A UUID's canonical text: hexadecimal digits upper-case.
std::string canonical(std::string uuid) {
    // Only the letters a–f are changed; digits, hyphens and any other characters pass through. For
    // example "ab-12" becomes "AB-12".
    for (auto& character : uuid)
        if (character >= 'a' && character <= 'f') character = static_cast<char>(character - 'a' + 'A');
    return uuid;
}

}  // namespace

RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerDate timestamp)
    : segmentId_(canonical(std::move(segmentId))), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

// The Stored tag keeps this overload out of reach of ordinary calls, so only fromJSON can build an
// entry whose embedding skips normalisation.
RawEmbedding::RawEmbedding(Stored, std::string segmentId, std::vector<float> embedding, SpeakerDate timestamp)
    : segmentId_(std::move(segmentId)), embedding_(std::move(embedding)), timestamp_(timestamp) {}

nlohmann::ordered_json RawEmbedding::toJSON() const {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const float value : embedding_)
        values.push_back(jsonNumber(value));
    // Floats go through jsonNumber one by one, and the date is written as seconds since the shared
    // reference date, so fromJSON can read both back.
    return {{"segmentId", segmentId_},
            {"embedding", std::move(values)},
            {"timestamp", secondsSinceReferenceDate(timestamp_)}};
}

RawEmbedding RawEmbedding::fromJSON(const nlohmann::json& json) {
    auto segmentId = json.at("segmentId").get<std::string>();
    // The UUID check runs on the text as read, before canonicalising, so lower-case ids in stored
    // JSON are accepted and then upper-cased.
    if (!platform::sys::isUuidString(segmentId))
        throw std::invalid_argument("segmentId is not a UUID: " + segmentId);
    return RawEmbedding(Stored{}, canonical(std::move(segmentId)), json.at("embedding").get<std::vector<float>>(),
                        dateFromReferenceSeconds(json.at("timestamp").get<double>()));
}

}  // namespace tessaphone
