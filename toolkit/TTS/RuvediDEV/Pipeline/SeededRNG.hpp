#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tessaphone {

/// The Pocket engines' deterministic noise source: xoshiro256** seeded by four SplitMix64 outputs.
/// A value its owner (a session or a synthesis call) holds and passes in-out; never shared between
/// threads.
struct SeededRNG {
    std::array<uint64_t, 4> state{};

    explicit SeededRNG(uint64_t seed);

    /// One xoshiro256** step.
    uint64_t next();
    /// A value in [0, upperBound) by Lemire's nearly divisionless method; upperBound must be above 0.
    uint32_t next(uint32_t upperBound);
    /// A float in [0, 1], both ends included (a draw below 2^24 + 1, times 2^-24).
    float nextUnitFloat();
    /// `count` values of Gaussian noise of variance `temperature` (Box–Muller in float32, u1 then u2).
    std::vector<float> latentNoise(int64_t count, float temperature);
};

}  // namespace tessaphone
