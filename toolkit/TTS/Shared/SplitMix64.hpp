#pragma once

#include <cstdint>

namespace tessaphone {

/// The seeded random generator the speech engines share: one 64-bit state, advanced by every draw.
/// `next()` adds 0x9E3779B97F4A7C15 to the state (wrapping) and returns the published SplitMix64 mix
/// of the new state. How an engine sets the state from its seed and turns draws into uniform or normal
/// numbers is the engine's own rule; one synthesis pass draws from one generator in a fixed order, so
/// the same seed gives the same samples.
struct SplitMix64 {
    static constexpr uint64_t increment = 0x9E3779B97F4A7C15ULL;

    uint64_t state = 0;

    constexpr SplitMix64() = default;
    constexpr explicit SplitMix64(uint64_t initialState) : state(initialState) {}

    constexpr uint64_t next() {
        state += increment;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    /// The top 53 bits of a draw divided by 2^53: a double in [0, 1).
    constexpr double nextUniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace tessaphone
