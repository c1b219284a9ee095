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
    /// Most vector-estimator steps accepted per chunk (8 is the default; a few dozen is already more
    /// than the flow needs).
    static constexpr int64_t maxTotalSteps = 1000;

    /// Refuses a step count outside 1 ... maxTotalSteps and a speed that is not finite, with
    /// inferenceFailed naming the setting ("vector_estimator" for the steps, "duration_predictor" for
    /// the speed). Finite speeds at or below 0.05 count as 0.05, and no chunk is shorter than 0.05 s.
    static void checkSettings(int64_t totalSteps, float speed);

    Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                           Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource rng = Supertonic3LatentSampler::systemUniform);

    /// Throws Supertonic3Error: the processor's (unsupportedLanguage, emptyText), the store's
    /// (notInitialized, bucket limit, bucket loading), inferenceFailed (also for the settings of
    /// `checkSettings`) and invalidTensorShape; textTooLong for a chunk whose tagged text holds more
    /// than `Supertonic3Constants::textTFixed` scalars, which the text encoder could not take whole.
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
