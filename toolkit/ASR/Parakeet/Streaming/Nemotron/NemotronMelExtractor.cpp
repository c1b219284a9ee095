#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<AudioMelSpectrogram> NemotronMelExtractor::makeFrontEnd(int64_t melFeatures) {
    return std::make_shared<AudioMelSpectrogram>(AudioMelSpectrogram::Settings{
        .sampleRate = 16000,
        .nMels = melFeatures,
        .nFFT = 512,
        .hopLength = 160,
        .winLength = 400,
        .preemph = 0.97f,
        .padTo = 1,
        .logFloor = 0x1p-24f,
        .logFloorMode = AudioMelSpectrogram::LogFloorMode::additive,
        .windowPeriodic = false,
        .fMin = 0,
        .fMax = 8000.0f,
        .padValue = 0,
    });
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
