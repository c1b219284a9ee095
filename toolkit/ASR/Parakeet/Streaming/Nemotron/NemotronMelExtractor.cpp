#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<AudioMelSpectrogram> NemotronMelExtractor::makeFrontEnd(int64_t melFeatures) {
    // The conformer recognizers' usual 16 kHz front end (25 ms windows, 10 ms hop, 0 to 8 kHz).
    return std::make_shared<AudioMelSpectrogram>(AudioMelSpectrogram::Settings{.nMels = melFeatures});
}

NemotronMelExtractor NemotronMelExtractor::make(int64_t melFeatures) {
    return NemotronMelExtractor{makeFrontEnd(melFeatures), melFeatures, 160};
}

std::shared_ptr<MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    // Mel-major output is the transpose of the time-major frames: element [0, m, t].
    const auto result = mel->computeFlat(samples, 0);
    const int64_t frames = result.numFrames;
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, nMels, frames}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(array->dataPointer());
    const auto count = static_cast<size_t>(nMels * frames);
    std::copy_n(result.mel.begin(), std::min(count, result.mel.size()), out);
    if (result.mel.size() < count) std::fill(out + result.mel.size(), out + count, 0.0f);
    return array;
}

}  // namespace tessaphone
