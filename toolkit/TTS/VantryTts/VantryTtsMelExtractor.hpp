#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dsp/ComplexDFT.hpp"

namespace tessaphone {

/// Log-mel frames of a 24 kHz prompt clip: 100 natural-log mel magnitudes per 256-sample hop from a
/// 1024-point transform (periodic Hann window, reflect padding, HTK-scale triangular filters
/// without area normalisation). The window and filters are built once per process.
class VantryTtsMelExtractor {
public:
    VantryTtsMelExtractor();

    /// (sampleCount + 128) / 256: the frames `extract` returns for that many samples (from 128 on).
    static int64_t frameCount(int64_t sampleCount) { return (sampleCount + 128) / 256; }
    /// Frames × 100 values; none for fewer than 128 samples. Never throws.
    std::vector<std::vector<float>> extract(const std::vector<float>& audio) const;

    static constexpr int64_t nFFT = 1024;
    static constexpr int64_t hop = 256;
    static constexpr int64_t nMels = 100;
    static constexpr int64_t sampleRate = 24000;

    /// The shared tables: the periodic Hann window and the filterbank (100 rows of 513, row-major).
    static const std::vector<float>& hannWindow();
    static const std::vector<float>& melFilterbankFlat();

private:
    std::optional<platform::dsp::ComplexDFT> fftSetup_;
};

}  // namespace tessaphone
