#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/ASR/Parakeet/ASRConfig.hpp"
#include "toolkit/ASR/Parakeet/TdtConfig.hpp"
#include "toolkit/Shared/Language.hpp"

namespace tessaphone {

/// The geometry and the confirmation rule of a sliding-window stream: each window decodes
/// `chunkSeconds` of new audio with `leftContextSeconds` of earlier and `rightContextSeconds` of
/// later audio around it; a window is confirmed once `minContextForConfirmation` seconds have arrived
/// and its confidence reaches `confirmationThreshold`.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 0;
    /// Carried for callers; the manager does not read it.
    double hypothesisChunkSeconds = 0;
    double leftContextSeconds = 0;
    double rightContextSeconds = 0;
    double minContextForConfirmation = 0;
    double confirmationThreshold = 0;
    /// None: `TdtConfig::defaultConfig()`.
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation,
                           double confirmationThreshold, std::optional<TdtConfig> tdtConfig,
                           std::optional<Language> language);
    /// Chunk `chunkDuration`, hypothesis min(chunkDuration × 0.5, 1.0) (1.0 when not a number),
    /// contexts of 2 s, 10 s before confirmation.
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    /// chunk 11, hypothesis 2, contexts 2, 10 s, threshold 0.85 (`default` is a C++ keyword).
    static const SlidingWindowAsrConfig& defaultConfig();
    /// As the default with hypothesis 1 and threshold 0.8.
    static const SlidingWindowAsrConfig& streaming();

    SlidingWindowAsrConfig applying(const TdtConfig& config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> language) const;

    /// Samples of one window: each of the three lengths × 16,000, truncated on its own, summed.
    /// Meaningful only for a configuration that `validate` accepts.
    int64_t windowSamples() const;
    /// Samples of the chunk, the left and the right context (each truncated toward zero).
    int64_t chunkSamples() const;
    int64_t leftContextSamples() const;
    int64_t rightContextSamples() const;

    /// Throws SlidingWindowAsrError invalidConfiguration when a length is not a finite number, the
    /// chunk holds less than one sample, a context is negative, or the window exceeds the model's
    /// 240,000 samples (exactly 240,000 is accepted).
    void validate() const;

    /// The recognizer's configuration: 16 kHz, this decoding configuration, the other defaults.
    ASRConfig asrConfig() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace tessaphone
