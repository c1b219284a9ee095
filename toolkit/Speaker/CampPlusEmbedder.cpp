/*
 * Turns audio samples into a unit-length speaker embedding by running two models in turn. The
 * preprocessor maps the scaled waveform to "features", which the embedding model takes as "feats"
 * and answers with "embedding". The file overload converts the file with AudioConverter and then
 * calls the sample overload. cosine is a plain dot product because embed's results are already
 * normalised.
 */
#include "toolkit/Speaker/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Features = std::map<std::string, platform::ml::MLFeatureValue>;

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

CampPlusEmbedder CampPlusEmbedder::load(const ProgressHandler& progressHandler, const DownloadContext& context) {
    return CampPlusEmbedder(CampPlusModels::downloadAndLoad(progressHandler, context));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    // The lock covers both predictions, so concurrent calls never share the models mid-run. In the
    // file overload, conversion happens before the lock is taken.
    std::lock_guard guard(mutex_);
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(audio.size())},
                                                   MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(waveform->dataPointer());
    for (size_t i = 0; i < audio.size(); ++i)
        data[i] = audio[i] * 32768.0f;
    const auto features = models_.preprocessor->prediction(
        platform::ml::MLDictionaryFeatureProvider(Features{{"waveform", platform::ml::MLFeatureValue(waveform)}}));
    const auto feats = features->featureValue("features");
    // The preprocessor's output must be a multi-array; otherwise processingFailed is thrown before
    // the second model runs.
    if (!feats || !feats->multiArrayValue())
        throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    const auto output = models_.model->prediction(
        platform::ml::MLDictionaryFeatureProvider(Features{{"feats", platform::ml::MLFeatureValue(feats->multiArrayValue())}}));
    const auto value = output->featureValue("embedding");
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed("CAM++ produced no `embedding`");
    const auto& array = *value->multiArrayValue();
    std::vector<float> embedding(static_cast<size_t>(array.count()));
    // memcpy is used only for contiguous float32 data. Any other type or layout is read element by
    // element through value(i) and converted to float.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(embedding.data(), array.dataPointer(), embedding.size() * sizeof(float));
    } else {
        for (size_t i = 0; i < embedding.size(); ++i)
            embedding[i] = static_cast<float>(array.value(static_cast<int64_t>(i)));
    }
    float sum = 0;
    for (const float x : embedding)
        sum += x * x;
    // L2 normalisation: [3, 4] gives sum 25 and norm 5, and becomes [0.6, 0.8]. The 1e-9 floor
    // stops an all-zero embedding from dividing by zero, so it stays all zeros.
    const float scale = 1.0f / std::max(std::sqrt(sum), 1e-9f);
    for (auto& x : embedding)
        x *= scale;
    return embedding;
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return embed(samples);
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    const size_t n = std::min(a.size(), b.size());
    float sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    // This equals the cosine similarity only when both inputs have unit length, as embed's results
    // do. With different lengths only the shared prefix counts.
    return sum;
}

}  // namespace tessaphone
