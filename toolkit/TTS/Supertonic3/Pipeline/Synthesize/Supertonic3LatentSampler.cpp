/*
 * Builds the random starting latent for one batch. sampleNoisyLatent sizes it from the longest
 * duration and fills every value with standard normal noise from two uniform draws. It then zeroes
 * the frames past each item's own length and returns the matching 0/1 mask. latentLength converts
 * seconds into latent frames, mask lays out the per-item rows, and systemUniform is the default
 * uniform source, backed by a per-thread buffer of kernel random bytes.
 */
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tessaphone::Supertonic3LatentSampler {

float systemUniform() {
    // The kernel's random bytes, fetched a block at a time: one system call per 1024 draws.
    thread_local std::array<uint32_t, 1024> block{};
    // thread_local, so each thread refills and reads its own block without a lock; starting at
    // size forces a fill on first use.
    thread_local size_t next = block.size();
    if (next == block.size()) {
        size_t filled = 0;
        auto* bytes = reinterpret_cast<unsigned char*>(block.data());
        while (filled < sizeof block) {
            const ssize_t got = getrandom(bytes + filled, sizeof block - filled, 0);
            // A short read or a failed call (got <= 0) simply retries until the block is full.
            if (got > 0) filled += static_cast<size_t>(got);
        }
        next = 0;
    }
    // The top 24 bits of a 32-bit word times 2^-24 give a float in [0, 1) exactly; the largest is
    // (2^24-1)/2^24, never 1.
    return static_cast<float>(block[next++] >> 8) * (1.0f / 16777216.0f);
}

int64_t latentLength(float duration, int64_t sampleRate, int64_t chunk) {
    const auto samples = static_cast<int64_t>(duration * static_cast<float>(sampleRate));
    if (samples <= 0 || chunk <= 0) return 0;
    // Ceiling division: 0.5 s at 1000 Hz with chunk 64 is 500 samples, and (500+63)/64 = 8 frames,
    // since 8 × 64 = 512 covers 500.
    return (samples + chunk - 1) / chunk;
}

std::vector<float> mask(const std::vector<int64_t>& lengths, int64_t maxLen) {
    const int64_t width = std::max<int64_t>(maxLen, 0);
    std::vector<float> values(lengths.size() * static_cast<size_t>(width), 0.0f);
    for (size_t i = 0; i < lengths.size(); ++i)
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(i * static_cast<size_t>(width)),
                    std::clamp<int64_t>(lengths[i], 0, width), 1.0f);
    return values;
}

Result sampleNoisyLatent(const std::vector<float>& durations, int64_t sampleRate, int64_t baseChunkSize,
                         int64_t chunkCompress, int64_t latentDim, const UniformSource& rng) {
    Result result;
    result.bsz = static_cast<int64_t>(durations.size());
    const int64_t chunk = baseChunkSize * chunkCompress;
    result.channels = latentDim * chunkCompress;
    // Empty durations give length 0 and empty outputs.
    const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    result.length = latentLength(longest, sampleRate, chunk);

    const int64_t perItem = result.channels * result.length;
    result.noisyLatent.resize(static_cast<size_t>(result.bsz * perItem));
    constexpr float twoPi = 6.283185f;
    for (float& value : result.noisyLatent) {
        // The floor keeps the log finite and bounds each value to about ±4.29. Only the cosine of
        // each pair is used, so every value costs two draws.
        const float u1 = std::max(rng(), 0.0001f);
        const float u2 = rng();
        value = std::sqrt(-2.0f * std::log(u1)) * std::cos(twoPi * u2);
    }

    std::vector<int64_t> lengths;
    for (const float duration : durations) lengths.push_back(latentLength(duration, sampleRate, chunk));
    result.latentMask = mask(lengths, result.length);
    // Noise was drawn for every position first, so how many draws are consumed does not depend on
    // the item lengths.
    for (int64_t b = 0; b < result.bsz; ++b) {
        const int64_t own = std::min(lengths[static_cast<size_t>(b)], result.length);
        if (own >= result.length) continue;
        for (int64_t c = 0; c < result.channels; ++c) {
            auto* row = result.noisyLatent.data() + (b * result.channels + c) * result.length;
            std::fill(row + own, row + result.length, 0.0f);
        }
    }
    return result;
}

}  // namespace tessaphone::Supertonic3LatentSampler
