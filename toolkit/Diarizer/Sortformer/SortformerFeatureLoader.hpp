#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/Diarizer/Sortformer/SortformerConfig.hpp"

namespace tessaphone {

/// The whole-recording front end of the Sortformer diarizer: computes the recording's log-mel
/// features once (centred frames, the diarizer's fixed front-end settings) and hands them out chunk
/// by chunk, each core with up to `lc` mel frames of left context and always its full right
/// context; a final core without its complete right context is never handed out. Not rewindable.
struct SortformerFeatureLoader {
    struct Chunk {
        /// Frame-major rows of `melFeatures` values.
        std::vector<float> chunkFeatures;
        int64_t chunkLength = 0;
        int64_t leftOffset = 0;
        int64_t rightOffset = 0;
    };

    /// Informational: complete chunks expected.
    int64_t numChunks = 0;
    /// Left and right context and core, in mel frames.
    int64_t lc = 0;
    int64_t rc = 0;
    int64_t chunkLen = 0;
    int64_t melFeatures = 128;
    std::vector<float> featSeq;
    int64_t featLength = 0;
    int64_t featSeqLength = 0;
    int64_t startFeat = 0;
    int64_t endFeat = 0;

    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    std::optional<Chunk> next();
};

}  // namespace tessaphone
