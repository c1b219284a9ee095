#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/ASR/Parakeet/Unified/UnifiedModelFamily.hpp"

namespace tessaphone {

/// What every unified recognizer is built from: the model family and the shape of its windows,
/// features and prediction network. An immutable value; the application builds one with
///
///     UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
///                   UnifiedModelFamily::parakeetEnglish())
///
/// The offline recognizer reads the family, the rates, the mel and decoder shape, the blank id,
/// `maxSymbolsPerFrame` and `seamTimingRealignment`; the three frame counts only shape streaming
/// windows and name the streaming encoder.
///
/// Construction rejects, with `std::invalid_argument`, configurations whose arithmetic has no
/// meaning: a non-positive `sampleRate`, `frameSamples`, `melFeatures`, `decoderLayers` or
/// `decoderHidden`; negative frame counts or `maxSymbolsPerFrame`; a blank id outside the signed
/// 32-bit range (the decoder keeps its last token as a 32-bit value); frame products that overflow.
class UnifiedConfig {
public:
    /// `blankIdx`: stored unchanged when given (0 included), else the family's (1024 English, 4095
    /// multilingual).
    UnifiedConfig(int64_t leftFrames, int64_t chunkFrames, int64_t rightFrames, int64_t sampleRate,
                  int64_t frameSamples, int64_t melFeatures, int64_t decoderLayers, int64_t decoderHidden,
                  std::optional<int64_t> blankIdx, int64_t maxSymbolsPerFrame, bool seamTimingRealignment,
                  UnifiedModelFamily family);

    const UnifiedModelFamily& family() const { return family_; }
    int64_t leftFrames() const { return leftFrames_; }
    int64_t chunkFrames() const { return chunkFrames_; }
    int64_t rightFrames() const { return rightFrames_; }
    int64_t sampleRate() const { return sampleRate_; }
    int64_t frameSamples() const { return frameSamples_; }
    int64_t melFeatures() const { return melFeatures_; }
    int64_t decoderLayers() const { return decoderLayers_; }
    int64_t decoderHidden() const { return decoderHidden_; }
    int64_t blankIdx() const { return blankIdx_; }
    int64_t maxSymbolsPerFrame() const { return maxSymbolsPerFrame_; }
    bool seamTimingRealignment() const { return seamTimingRealignment_; }

    /// (left + chunk + right) × frameSamples.
    int64_t windowSamples() const;
    /// chunk × frameSamples.
    int64_t chunkSamples() const;
    /// right × frameSamples.
    int64_t rightSamples() const;
    /// (chunk + right) × frameSamples × 1000 / sampleRate, dividing last (truncating).
    int64_t latencyMs() const;
    /// "<left>_<chunk>_<right>", e.g. "70_13_13".
    std::string contextSuffix() const;

private:
    UnifiedModelFamily family_;
    int64_t leftFrames_;
    int64_t chunkFrames_;
    int64_t rightFrames_;
    int64_t sampleRate_;
    int64_t frameSamples_;
    int64_t melFeatures_;
    int64_t decoderLayers_;
    int64_t decoderHidden_;
    int64_t blankIdx_;
    int64_t maxSymbolsPerFrame_;
    bool seamTimingRealignment_;
};

}  // namespace tessaphone
