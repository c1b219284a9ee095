#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/TTS/Shared/SplitMix64.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

namespace tessaphone::testing {

/// A seeded uniform source for designed runs: the engines' SplitMix64, the top 24 bits of each draw
/// scaled by 2^-24.
inline Supertonic3LatentSampler::UniformSource seededUniform(uint64_t seed) {
    auto generator = std::make_shared<SplitMix64>(seed);
    return [generator] { return static_cast<float>(generator->next() >> 40) * (1.0f / 16777216.0f); };
}

}  // namespace tessaphone::testing
