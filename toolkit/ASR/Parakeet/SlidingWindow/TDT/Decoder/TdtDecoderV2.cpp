/*
 * Copies the TDT sub-config, overrides its blank id and passes it with every other ASRConfig
 * field, in constructor order, to build the result; the early return skips the rebuild when
 * nothing would change.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"

namespace tessaphone {

ASRConfig TdtDecoderV2::adaptConfigForV2(const ASRConfig& config) {
    if (config.tdtConfig.blankId == blankId) return config;
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = blankId;
    return ASRConfig(config.sampleRate, tdt, config.encoderHiddenSize, config.parallelChunkConcurrency,
                     config.streamingEnabled, config.streamingThreshold, config.melChunkContextOverride,
                     config.dualDecodeArbitration, config.seamGapRepair, config.seamGapRepairMinGapSeconds,
                     config.seamTimingRealignment);
}

}  // namespace tessaphone
