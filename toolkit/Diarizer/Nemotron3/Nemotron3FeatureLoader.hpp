#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace tessaphone {

/// One chunk of mel frames for the model: `features` (capacity frames × melFeatures, zero-padded),
/// the frames in it that carry features, and the actual left and right context in mel frames.
struct Nemotron3FeatureChunk {
    std::vector<float> features;
    int64_t length = 0;
    int64_t leftOffset = 0;
    int64_t rightOffset = 0;
    bool operator==(const Nemotron3FeatureChunk&) const = default;
};

/// Cuts the chunks of a whole recording out of its features, computed at once.
struct Nemotron3FeatureLoader {
    int64_t lcMel = 0;
    int64_t rcMel = 0;
    int64_t coreMel = 0;
    int64_t melFeatures = 0;
    int64_t capacityMel = 0;
    std::vector<float> featSeq;
    int64_t featLength = 0;
    int64_t featSeqLength = 0;
    int64_t startFeat = 0;

    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int64_t featLength,
                           int64_t featSeqLength);

    /// The next chunk, or nothing once the core has passed the features.
    std::optional<Nemotron3FeatureChunk> next();
};

/// Frames [first, end) of a frame matrix (`firstStored` is the index of its first row), followed by
/// zeros up to `capacity` frames.
std::vector<float> nemotron3ChunkFeatures(const std::vector<float>& frames, int64_t firstStored, int64_t first,
                                          int64_t end, int64_t melFeatures, int64_t capacity);

}  // namespace tessaphone
