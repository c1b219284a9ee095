#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tessaphone {

/// The embedding of one local speaker in one chunk, exposed for analysis (and for the embedding
/// cleaning of SpeakerUtilities).
struct ChunkEmbedding {
    std::string speakerId;
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;
    /// First active frame, and just after the last one, in seconds from the audio's start.
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    /// Empty unless the producer computes a projected embedding.
    std::vector<double> rho128;

    bool operator==(const ChunkEmbedding&) const = default;
};

/// The seven keys in field order; reading requires all of them with their types.
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding);
void from_json(const nlohmann::json& json, ChunkEmbedding& embedding);

}  // namespace tessaphone
