#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "toolkit/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "toolkit/TTS/Shared/SplitMix64.hpp"

namespace platform::ml {
class MLModel;
class MLMultiArray;
class MLState;
}  // namespace platform::ml

namespace tessaphone {

/// One Chatterbox multilingual request: the text is normalised and tokenized, the prefill runs over
/// the voice conditioning and the text for a conditional and an unconditional batch row, the decode
/// model writes speech tokens one at a time (guidance, alignment stop, seeded sampling), and the flow
/// and vocoder models render them as 24 kHz samples. Holds nothing between requests.
///
/// Every model output is checked for the size it is read at before use (processingFailed naming the
/// output and its size), as are non-finite logits, NaN or infinite sampling settings and non-finite
/// vocoder samples. So is a repetition penalty that is not above 0 (a division by 0, or logits
/// flipped), before anything runs.
struct ChatterboxSynthesizer {
    struct Result {
        std::vector<float> samples;
        int64_t tokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        int64_t decodeSteps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    ChatterboxModels models;

    Result synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, uint64_t seed) const;

    /// Picks the next token from guided logits (changed in place): repetition penalty over the distinct
    /// history ids, temperature, softmax, min-p, top-p, then one draw. Never fails.
    static int64_t sample(std::vector<float>& logits, const std::vector<int64_t>& generated, float temperature,
                          float repetitionPenalty, float minP, float topP, SplitMix64& rng);

    /// Classifier-free guidance of row 0 (conditional) and row 1 (unconditional) of `logits` into
    /// `guided`: c + weight x (c - u). Logits with no finite value fail ("non-finite logits at step <s>").
    static void guide(const std::vector<float>& logits, float cfgWeight, std::vector<float>& guided, int64_t step);

    /// The prefill input [2, 256, 1024]: conditioning, text (row 0 with text embeddings, row 1 with
    /// positions only) and two start-of-speech positions in each batch row.
    std::shared_ptr<platform::ml::MLMultiArray> buildPrefillEmbeds(const std::vector<int64_t>& textIds) const;
    /// speechEmb[token] + speechPos[step + 1], written into both rows of a [2, 1, 1024] array.
    void fillStepEmbeds(platform::ml::MLMultiArray& embeds, int64_t token, int64_t step) const;
    /// Mean of the three alignment heads over `contextLen` key positions, two query rows (prefill).
    static std::vector<std::vector<float>> prefillAlignRows(const std::vector<float>& alignAttn, int64_t contextLen);
    /// The same for the one query row of a decode step.
    static std::vector<float> decodeAlignRow(const std::vector<float>& alignAttn, int64_t contextLen);

    /// The flow model over the voice's prompt tokens and the speech tokens; returns its "mel".
    std::shared_ptr<platform::ml::MLMultiArray> runFlow(const std::vector<int64_t>& speechTokens,
                                                        SplitMix64& rng) const;
    /// The vocoder over the generated frames of the flow's mel; trimmed, faded-in samples.
    std::vector<float> runVocoder(const platform::ml::MLMultiArray& mel, int64_t melFrames, SplitMix64& rng) const;
    /// The flow stage of any Chatterbox-family set, for its input sizes: `tokenBucket` token slots and
    /// `frameBucket` mel frames (two a token, prompt included). Returns the model's "mel", checked for
    /// its size.
    static std::shared_ptr<platform::ml::MLMultiArray> flowStage(platform::ml::MLModel& flow,
                                                                 const ChatterboxTables::Voice& voice,
                                                                 const std::vector<int64_t>& speechTokens,
                                                                 int64_t tokenBucket, int64_t frameBucket,
                                                                 SplitMix64& rng);
    /// The vocoder stage of any Chatterbox-family set over a flow mel of `frameBucket` frames: the
    /// `melFrames` frames after the prompt's (those past the bucket left silent), random phases and
    /// noise, then trimAndFade; fails on non-finite samples.
    static std::vector<float> vocoderStage(platform::ml::MLModel& vocoder, const ChatterboxTables::Voice& voice,
                                           const platform::ml::MLMultiArray& flowMel, int64_t melFrames,
                                           int64_t frameBucket, SplitMix64& rng);
    /// Trim to melFrames x 480 samples, 480 samples of silence, then a 480-sample raised-cosine rise.
    static void trimAndFade(std::vector<float>& samples, int64_t melFrames);
    /// One Gaussian value from two uniform draws (u1 first).
    static float gaussian(SplitMix64& rng);
    /// values[i] = the i-th of values.size() calls of gaussian(rng) in turn, `rng` left as they would
    /// leave it; long runs are made in parts side by side.
    static void fillGaussians(std::span<float> values, SplitMix64& rng);
};

}  // namespace tessaphone
