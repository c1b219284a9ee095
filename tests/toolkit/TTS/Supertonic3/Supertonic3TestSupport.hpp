#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

namespace tessaphone::testing {

/// A seeded uniform source for designed runs: SplitMix64, 24 bits per draw scaled by 2^-24.
inline Supertonic3LatentSampler::UniformSource seededUniform(uint64_t seed) {
    auto state = std::make_shared<uint64_t>(seed);
    return [state] {
        uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
    };
}

}  // namespace tessaphone::testing
