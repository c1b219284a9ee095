#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {

/// The Nemotron mel front end around one chunk: 16 kHz, 512-point DFT, hop 160, symmetric Hann
/// window of 400, `nMels` Slaney bands from 0 to 8 kHz, pre-emphasis 0.97, additive log floor 2^-24,
/// pad value 0, no frame rounding, centre padding.
///
/// Every chunk is processed on its own: its first sample is pre-emphasised against 0 and it is
/// padded with 256 zeros at both ends, so N samples give floor((N + 112) / 160) + 1 frames (a chunk
/// of chunkMelFrames × 160 samples gives chunkMelFrames + 1) and two chunks of one signal do not
/// give the features of the whole signal.
///
/// A value; copies share the front end, which keeps work buffers: one extractor (with its copies)
/// serves one caller at a time.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    int64_t nMels = 128;
    /// Always 160; carried, not read.
    int64_t hopLength = 160;

    /// The Nemotron front end for `melFeatures` bands.
    static std::shared_ptr<AudioMelSpectrogram> makeFrontEnd(int64_t melFeatures);
    /// An extractor over a new front end.
    static NemotronMelExtractor make(int64_t melFeatures);

    /// The chunk's log-mel features as fp32 [1, nMels, frames], bands first. Throws only when the
    /// array cannot be made.
    std::shared_ptr<platform::ml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace tessaphone
