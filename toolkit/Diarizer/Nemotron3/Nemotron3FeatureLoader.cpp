/*
 * Cuts model-sized chunks out of a whole recording's flattened mel frames. `next()` moves a core
 * cursor forward by one core length, adds whatever left and right context exists, and uses
 * `nemotron3ChunkFeatures` to copy the stored rows into a zero-filled buffer of the chunk's
 * capacity.
 */
#include "toolkit/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"

#include <algorithm>

namespace tessaphone {

std::vector<float> nemotron3ChunkFeatures(const std::vector<float>& frames, int64_t firstStored, int64_t first,
                                          int64_t end, int64_t melFeatures, int64_t capacity) {
    // The buffer starts at least as wide as the requested range so the copy always fits; rows past
    // the capacity are cut off afterwards.
    std::vector<float> features(static_cast<size_t>(std::max(capacity, end - first) * melFeatures), 0.0f);
    const int64_t stored = static_cast<int64_t>(frames.size()) / melFeatures;
    // Only the rows of the requested range that are also stored are copied; the rest stay zero.
    const int64_t from = std::max(first, firstStored);
    const int64_t to = std::min(end, firstStored + stored);
    if (to > from)
        std::copy(frames.begin() + (from - firstStored) * melFeatures, frames.begin() + (to - firstStored) * melFeatures,
                  features.begin() + (from - first) * melFeatures);
    features.resize(static_cast<size_t>(capacity * melFeatures));
    return features;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq_,
                                               int64_t featLength_, int64_t featSeqLength_)
    : lcMel(config.subsamplingFactor * config.chunkLeftContext),
      rcMel(config.subsamplingFactor * config.chunkRightContext),
      coreMel(config.subsamplingFactor * config.chunkLen),
      melFeatures(config.melFeatures),
      capacityMel(config.chunkMelFrames()),
      featSeq(std::move(featSeq_)),
      featLength(featLength_),
      featSeqLength(featSeqLength_) {}

std::optional<Nemotron3FeatureChunk> Nemotron3FeatureLoader::next() {
    const int64_t s = startFeat;
    // A non-positive core length ends the loader at once; otherwise the cursor would never
    // advance.
    if (s >= featLength || coreMel <= 0) return std::nullopt;
    // Example: core 48, left 8, right 56, featLength 130 and s = 96 give e = 130, left 8, right 0,
    // frames 88–130 and length min(42, featSeqLength − 88).
    const int64_t e = std::min(featLength, s + coreMel);
    const int64_t left = std::min(lcMel, s);
    const int64_t right = std::min(featLength - e, rcMel);
    Nemotron3FeatureChunk chunk;
    chunk.features = nemotron3ChunkFeatures(featSeq, 0, s - left, e + right, melFeatures, capacityMel);
    chunk.length = std::max<int64_t>(0, std::min(left + (e - s) + right, featSeqLength - s + left));
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    startFeat = e;
    return chunk;
}

}  // namespace tessaphone
