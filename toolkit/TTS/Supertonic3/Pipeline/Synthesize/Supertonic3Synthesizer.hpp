#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Types.hpp"

namespace tessaphone {

/// Turns one chunk of text into samples with the store's four models: the duration predictor sets
/// the length, the text encoder gives the embedding, a noisy latent of that length is refined by
/// the vector estimator in `totalSteps` runs (padded to the bucket length when the store uses
/// buckets), and the vocoder renders it; the waveform is cut to the predicted duration.
///
/// The noise comes from `rng` (the system's random source unless one is given); draws are
/// serialised, so one synthesizer may serve several calls at once.
class Supertonic3Synthesizer {
public:
    struct Output {
        std::vector<float> samples;
        float duration = 0;
    };

    /// Longest latent accepted, in frames (about 713 s at the default geometry).
    static constexpr int64_t maxLatentFrames = 10240;

    Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                           Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource rng = Supertonic3LatentSampler::systemUniform);

    /// Throws Supertonic3Error: the processor's (unsupportedLanguage, emptyText), the store's
    /// (notInitialized, bucket limit, bucket loading), inferenceFailed and invalidTensorShape.
    Output infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                 int64_t totalSteps, float speed) const;

    const std::shared_ptr<Supertonic3ModelStore>& store() const { return store_; }

private:
    using Inputs = std::map<std::string, platform::ml::MLFeatureValue>;
    static std::shared_ptr<platform::ml::MLFeatureProvider> predict(const std::string& stage,
                                                                    const platform::ml::MLModel& model,
                                                                    const Inputs& inputs);
    Supertonic3LatentSampler::Result drawNoise(const std::vector<float>& durations, const Supertonic3Config& config) const;

    AppLogger logger_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::UniformSource rng_;
    std::shared_ptr<std::mutex> rngMutex_ = std::make_shared<std::mutex>();
};

}  // namespace tessaphone
