#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/ModelNames.hpp"

namespace tessaphone {

/// The Sortformer streaming diarizer's settings: which published bundle they match, the chunk
/// geometry (in model frames of 8 mel frames, 0.08 s) and the sizes of the speaker cache and
/// the FIFO. The seven presets match the published model variants; each is made once on first
/// use and shared by the whole process.
struct SortformerConfig {
    /// The published bundle this configuration matches; nothing for a custom configuration.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    /// Which build of the bundle to fetch.
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    /// Mel frames per model frame (always 8).
    int64_t subsamplingFactor = 8;
    /// Model frames decided per chunk (the chunk's core).
    int64_t chunkLen = 0;
    /// Model frames of left context before the core.
    int64_t chunkLeftContext = 0;
    /// Model frames of right context (look-ahead) after the core.
    int64_t chunkRightContext = 0;
    /// FIFO capacity in model frames.
    int64_t fifoLen = 0;
    /// Speaker-cache capacity in model frames.
    int64_t spkcacheLen = 0;

    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

}  // namespace tessaphone
