#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/TTS/Shared/SplitMix64.hpp"

namespace tessaphone {

/// The seeded Gaussian noise of the StyleTTS2 sampler: SplitMix64 started at the seed (a zero seed
/// becomes 0xDEADBEEFCAFEBABE), two uniform draws per value through the Box-Muller cosine branch in
/// double precision, rounded to float.
struct StyleTTS2NoiseSource {
    static constexpr uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;

    SplitMix64 generator;

    explicit StyleTTS2NoiseSource(uint64_t seed) : generator(seed == 0 ? zeroSeedReplacement : seed) {}

    uint64_t state() const { return generator.state; }

    float nextGaussian();
    /// `count` successive values; 0 leaves the state alone.
    std::vector<float> nextGaussianArray(int64_t count);
};

}  // namespace tessaphone
