#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/TTS/Merisol/MerisolTypes.hpp"

namespace tessaphone {

class MerisolModelStore;

/// One chunk's symbol ids to 24 kHz samples: the encoder gives the prior (mean, log deviation) and
/// log durations of each token; the durations become whole frames, the smallest fitting frame bucket
/// renders a seeded sample of the prior, and the waveform is cut to the frames, faded at both edges
/// (5 ms) and clamped to [-1, 1].
class MerisolSynthesizer {
public:
    MerisolSynthesizer(std::shared_ptr<MerisolModelStore> store, MerisolVariant variant)
        : store_(std::move(store)), variant_(variant) {}

    /// Throws MerisolError inputProcessingFailed (token count outside 1...512, a non-finite duration,
    /// zero frames), durationOverflow, predictionFailed, and the store's errors.
    std::vector<float> synthesize(const std::vector<int32_t>& tokens, float noiseScale, float speed,
                                  uint64_t noiseSeed) const;

    /// Frames per token: ceil(exp(logw) / speed), at least 0. A non-finite value fails; a value beyond
    /// the integer range saturates.
    static std::vector<int64_t> durations(const std::vector<float>& logw, int64_t count, float speed);
    /// The edge fades (min(L / 2, 120) samples each) and the clamp, in place; a non-finite sample fails.
    static void finish(std::vector<float>& samples);

private:
    std::shared_ptr<MerisolModelStore> store_;
    MerisolVariant variant_;
};

}  // namespace tessaphone
