#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {

/// Turns one zero-padded window of 16 kHz samples into the unified encoder's "mel" input (fp32
/// [1, nMels, totalFrames], bands first) and its "mel_length" (int32 [1], the valid frames).
///
/// The valid frames are n = min(totalFrames, validCount / hopLength). Each band is normalised over
/// those frames only (mean, then the sample standard deviation with divisor n - 1, 1 when n is 1,
/// plus 0.00001 after the square root; float arithmetic summed frame by frame); frames from n on are
/// exactly 0, so padding never reaches the statistics or the encoder. With n = 0 everything is 0.
///
/// A value: copies share the front end (`mel`), which keeps scratch buffers, so one extractor (and
/// its copies) serves one caller at a time.
class UnifiedMelExtractor {
public:
    /// The unified front end: 16 kHz, `nMels` bands, 512-point DFT, hop 160, symmetric Hann window
    /// of 400, pre-emphasis 0.97, filters 0 to 8 kHz, additive log floor 2^-24, no frame rounding.
    static std::shared_ptr<AudioMelSpectrogram> makeFrontEnd(int64_t nMels);

    /// An extractor over the unified front end for windows of `windowSamples` samples
    /// (totalFrames = windowSamples / 160 + 1).
    static UnifiedMelExtractor make(int64_t nMels, int64_t windowSamples);

    UnifiedMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, int64_t nMels, int64_t hopLength,
                        int64_t windowSamples, int64_t totalFrames);

    /// `window`: the window's samples, real audio first and zeros after; `validCount`: the real
    /// samples at its start. Returns ("mel", "mel_length"). Throws only when an array cannot be made.
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> features(
        std::span<const float> window, int64_t validCount) const;

    const std::shared_ptr<AudioMelSpectrogram>& mel() const { return mel_; }
    int64_t nMels() const { return nMels_; }
    int64_t hopLength() const { return hopLength_; }
    int64_t windowSamples() const { return windowSamples_; }
    int64_t totalFrames() const { return totalFrames_; }

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    int64_t nMels_;
    int64_t hopLength_;
    int64_t windowSamples_;
    int64_t totalFrames_;
};

}  // namespace tessaphone
