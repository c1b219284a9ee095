#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/ASR/Parakeet/TdtConfig.hpp"

namespace tessaphone {

/// Configuration of the transducer recognizer and its long-audio path.
///
/// The constructor takes every value in field order (the one named
/// `melChunkContext` fills `melChunkContextOverride`), each defaulting to the
/// value of `defaultConfig()`. It keeps `parallelChunkConcurrency` at 1 or more
/// and `seamGapRepairMinGapSeconds` at 0.5 or more; everything else is stored
/// as given.
struct ASRConfig {
    /// Sample rate (Hz) the recognizer works at; files are measured and converted at it.
    int64_t sampleRate = 16000;
    TdtConfig tdtConfig;
    /// Width of one encoder output frame the greedy decoder expects.
    int64_t encoderHiddenSize = 1024;
    /// How many windows of long audio are decoded at once; never below 1.
    int64_t parallelChunkConcurrency = 4;
    /// Allows a long file to be read from disk window by window instead of whole.
    bool streamingEnabled = true;
    /// A file longer than this many samples (at `sampleRate`) is read from disk
    /// when `streamingEnabled` is set.
    int64_t streamingThreshold = 480000;
    /// Forces spectrogram context around long-audio windows on or off; absent,
    /// the recognizer decides from its loaded models.
    std::optional<bool> melChunkContextOverride;
    /// Turns on dual-decode arbitration of the long-audio path.
    bool dualDecodeArbitration = false;
    /// Turns on seam-gap repair after the long-audio merge.
    bool seamGapRepair = true;
    /// Shortest gap between consecutive tokens that seam-gap repair examines,
    /// seconds; never below 0.5.
    double seamGapRepairMinGapSeconds = 1.5;
    /// Turns on realignment of token timings at window seams when windows are merged.
    bool seamTimingRealignment = true;

    explicit ASRConfig(int64_t sampleRate = 16000, TdtConfig tdtConfig = TdtConfig::defaultConfig(),
                       int64_t encoderHiddenSize = 1024, int64_t parallelChunkConcurrency = 4,
                       bool streamingEnabled = true, int64_t streamingThreshold = 480000,
                       std::optional<bool> melChunkContext = std::nullopt, bool dualDecodeArbitration = false,
                       bool seamGapRepair = true, double seamGapRepairMinGapSeconds = 1.5,
                       bool seamTimingRealignment = true);

    /// The override when present, else true.
    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    /// The default values (`default` is a C++ keyword), built once per process.
    static const ASRConfig& defaultConfig();

    bool operator==(const ASRConfig&) const = default;
};

}  // namespace tessaphone
