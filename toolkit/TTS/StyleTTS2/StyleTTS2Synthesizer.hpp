#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Shared/AppLogger.hpp"

namespace platform::ml {
class MLModel;
class MLMultiArray;
class MLFeatureProvider;
}  // namespace platform::ml

namespace tessaphone {

class StyleTTS2ModelStore;

/// Runs the eight StyleTTS2 models for one token sequence and one reference mel: text encoder, BERT,
/// reference encoder, fused diffusion sampler (seeded noise), duration predictor, F0/harmonic source,
/// decoder_pre and decoder_upsample, with the glue operations between them. Models are asked of the
/// store at the moment they are needed, so bucket models load on first use. Several calls may run at
/// once; they share nothing mutable.
///
/// Besides the chain's own checks, every output's element count is checked against the shape the next
/// step reads (whole multiples of N or T, 256-value styles, x_pre of 512 x 2F) and reported as
/// invalidTensorShape with the stage; an empty token list is refused before any model runs, non-finite
/// duration logits fail the duration stage and non-finite samples the decoder_upsample stage.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    /// Refuses a style weight (`alpha`, `beta`) that is not a number within 0 ... 1 (each blends the
    /// predicted style with the reference's) with inferenceFailed, stage "style_blend", naming it.
    static void checkStyleWeights(float alpha, float beta);

    /// 24 kHz samples; the last 50 samples of the decoder's waveform are dropped. The style weights
    /// are checked (`checkStyleWeights`) before any model runs.
    std::vector<float> synthesize(const std::vector<int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  int64_t referenceMelFrames, float alpha, float beta, uint64_t noiseSeed) const;

    const std::shared_ptr<StyleTTS2ModelStore>& store() const { return store_; }

private:
    using Model = std::shared_ptr<platform::ml::MLModel>;
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;

    struct BertOutput {
        std::vector<float> bertDur;
        std::vector<float> dEn;
    };
    struct DurationOutput {
        std::vector<float> d;
        Array logits;
    };
    struct F0Output {
        std::vector<float> f0;
        std::vector<float> n;
        std::vector<float> har;
    };

    std::vector<float> runTextEncoder(const std::vector<int32_t>& tokenIds, int64_t realN) const;
    BertOutput runBert(const std::vector<int32_t>& tokenIds, int64_t realN, int64_t paddedT) const;
    std::vector<float> runRefEncoder(const std::vector<float>& mel, int64_t frames) const;
    std::vector<float> runFusedSampler(const std::vector<float>& bertDur, int64_t bertDurChannels, int64_t paddedT,
                                       const std::vector<float>& refS, uint64_t noiseSeed, int64_t tokenCount) const;
    DurationOutput runDurationPredictor(const std::vector<float>& dEn, int64_t dEnChannels, int64_t realN,
                                        const std::vector<float>& s) const;
    F0Output runFusedF0nHarSource(const std::vector<float>& en, int64_t enChannels, int64_t totalFrames,
                                  const std::vector<float>& s) const;
    std::vector<float> runDecoderPre(const std::vector<float>& asr, int64_t asrChannels, int64_t totalFrames,
                                     const std::vector<float>& f0Pred, const std::vector<float>& nPred,
                                     const std::vector<float>& ref) const;
    std::vector<float> runDecoderUpsample(const std::vector<float>& xPre, int64_t xPreChannels, int64_t xPreFrames,
                                          const std::vector<float>& ref, const std::vector<float>& harSource) const;

    std::shared_ptr<platform::ml::MLFeatureProvider> predict(const Model& model,
                                                             const platform::ml::MLFeatureProvider& provider,
                                                             const std::string& stage) const;
    std::vector<float> singleOutput(const Model& model, const platform::ml::MLFeatureProvider& provider,
                                    const std::string& stage) const;
    std::vector<Array> orderedOutputArrays(const Model& model, const platform::ml::MLFeatureProvider& provider,
                                           const std::string& stage, size_t expected) const;
    static std::vector<std::string> orderedOutputs(const platform::ml::MLModel& model);

    AppLogger logger_{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace tessaphone
