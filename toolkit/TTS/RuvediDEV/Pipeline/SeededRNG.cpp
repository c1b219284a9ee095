/*
 * A deterministic random source. The constructor fills the four state words by mixing the seed,
 * and next() advances them one xoshiro256** step. The bounded, unit-float and Gaussian draws are
 * each built on next(), so the same seed and call order always give the same sequence.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/SeededRNG.hpp"

#include <cmath>
#include <limits>

namespace tessaphone {

namespace {

// k must be between 1 and 63; the calls here use 7 and 45.
constexpr uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SeededRNG::SeededRNG(uint64_t seed) {
    constexpr uint64_t golden = 0x9E3779B97F4A7C15ULL;
    for (uint64_t k = 0; k < 4; ++k) {
        // Each word gets its own offset of (k + 1) golden steps from the seed before the mixing.
        uint64_t z = seed + (k + 1) * golden;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        state[k] = z ^ (z >> 31);
    }
}

uint64_t SeededRNG::next() {
    auto& s = state;
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

uint32_t SeededRNG::next(uint32_t upperBound) {
    const uint64_t bound = upperBound;
    // The high 32 bits of a 32-bit draw times bound are the result. The low bits decide rejection:
    // a draw is redrawn only while they fall below 2^32 mod bound, which keeps every result
    // equally likely.
    uint64_t m = (next() & 0xFFFFFFFFULL) * bound;
    if ((m & 0xFFFFFFFFULL) < bound) {
        const uint64_t threshold = ((1ULL << 32) - bound) % bound;
        while ((m & 0xFFFFFFFFULL) < threshold) m = (next() & 0xFFFFFFFFULL) * bound;
    }
    return static_cast<uint32_t>(m >> 32);
}

// A draw in [0, 2^24], times 2^-24, so both 0 and 1 can occur.
float SeededRNG::nextUnitFloat() { return static_cast<float>(next(16777217U)) * 0x1p-24F; }

std::vector<float> SeededRNG::latentNoise(int64_t count, float temperature) {
    constexpr float twoPi = 6.2831855F;
    const float epsilon = std::numeric_limits<float>::denorm_min();
    const float scale = std::sqrt(temperature);
    std::vector<float> noise;
    noise.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int64_t i = 0; i < count; ++i) {
        const float u1 = nextUnitFloat();
        const float u2 = nextUnitFloat();
        // Adding the smallest denormal keeps log finite when u1 is exactly 0.
        const float z = std::sqrt(-2.0F * std::log(u1 + epsilon)) * std::cos(twoPi * u2);
        noise.push_back(scale * z);
    }
    return noise;
}

}  // namespace tessaphone
