#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaphone::bench {

/// Reproducible stand-in weights: `count` values uniform in [-scale/2, scale/2) from a linear
/// congruential sequence started at `seed`, so every run of a benchmark measures the same network.
inline std::vector<float> randomWeights(std::size_t count, float scale, uint32_t seed) {
    std::vector<float> values(count);
    for (auto& value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = scale * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    return values;
}

}  // namespace tessaphone::bench
