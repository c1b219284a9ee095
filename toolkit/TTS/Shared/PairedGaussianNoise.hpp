#pragma once

#include <cmath>
#include <cstdint>

#include "toolkit/TTS/Shared/SplitMix64.hpp"

namespace tessaphone {

/// The seeded Gaussian noise of the compact English engines: SplitMix64 started at the seed (a zero
/// seed becomes the generator's increment), uniforms from the top 24 bits of a draw, (bits + 1) / 2^24,
/// and Box-Muller pairs in single precision (r cos θ first, then the stored r sin θ).
class PairedGaussianNoise {
public:
    explicit PairedGaussianNoise(uint64_t seed) : generator_(seed == 0 ? SplitMix64::increment : seed) {}

    float nextUniform() {
        return static_cast<float>((generator_.next() >> 40) + 1) * (1.0f / 16777216.0f);
    }

    float next() {
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        const float u1 = nextUniform();
        const float u2 = nextUniform();
        const float r = std::sqrt(-2.0f * std::log(u1));
        const float theta = 6.283185f * u2;
        spare_ = r * std::sin(theta);
        hasSpare_ = true;
        return r * std::cos(theta);
    }

private:
    SplitMix64 generator_;
    float spare_ = 0;
    bool hasSpare_ = false;
};

}  // namespace tessaphone
