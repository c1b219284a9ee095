/*
 * Stores recognizer settings, clamping two of them, and serves a shared all-defaults instance
 * through `defaultConfig`.
 */
#include "toolkit/ASR/Parakeet/ASRConfig.hpp"

#include <algorithm>

namespace tessaphone {

// Only two fields are clamped: a concurrency of 0 becomes 1, and a minimum gap of 0.2 s becomes
// 0.5 s. Every other value is stored unchanged.
ASRConfig::ASRConfig(int64_t sampleRate, TdtConfig tdtConfig, int64_t encoderHiddenSize,
                     int64_t parallelChunkConcurrency, bool streamingEnabled, int64_t streamingThreshold,
                     std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
                     double seamGapRepairMinGapSeconds, bool seamTimingRealignment)
    : sampleRate(sampleRate),
      tdtConfig(std::move(tdtConfig)),
      encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(std::max<int64_t>(1, parallelChunkConcurrency)),
      streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold),
      melChunkContextOverride(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration),
      seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::max(0.5, seamGapRepairMinGapSeconds)),
      seamTimingRealignment(seamTimingRealignment) {}

const ASRConfig& ASRConfig::defaultConfig() {
    // A function-local static, so it is built once with thread-safe initialization on first call
    // and the same reference is returned afterwards.
    static const ASRConfig config;
    return config;
}

}  // namespace tessaphone
