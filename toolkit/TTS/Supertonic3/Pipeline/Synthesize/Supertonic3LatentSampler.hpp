#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tessaphone {

/// The noisy starting latent of the flow-matching steps and its frame mask.
namespace Supertonic3LatentSampler {

/// A source of uniform values in [0, 1).
using UniformSource = std::function<float()>;

/// 24 random bits of the system's random source scaled by 2^-24.
float systemUniform();

struct Result {
    /// bsz × channels × length values; value (b, c, t) at (b × channels + c) × length + t.
    std::vector<float> noisyLatent;
    /// bsz × length values, 1 for the frames of each item's own length.
    std::vector<float> latentMask;
    int64_t bsz = 0;
    int64_t channels = 0;
    int64_t length = 0;
};

/// Normal noise (Box-Muller, two draws per value in the order u1, u2, u1 raised to at least
/// 0.0001) for the longest duration: length = ceil(trunc(max duration × sampleRate) / chunk) frames,
/// chunk = baseChunkSize × chunkCompress, channels = latentDim × chunkCompress. Frames beyond an
/// item's own length are zero. The caller keeps the durations finite and the length bounded.
Result sampleNoisyLatent(const std::vector<float>& durations, int64_t sampleRate, int64_t baseChunkSize,
                         int64_t chunkCompress, int64_t latentDim, const UniformSource& rng);

/// lengths.size() × maxLen values; row i holds min(lengths[i], maxLen) ones, then zeros.
std::vector<float> mask(const std::vector<int64_t>& lengths, int64_t maxLen);

/// trunc(duration × sampleRate) samples in whole latent frames of `chunk` samples, rounded up.
int64_t latentLength(float duration, int64_t sampleRate, int64_t chunk);

}  // namespace Supertonic3LatentSampler

}  // namespace tessaphone
