#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "toolkit/TTS/Shared/SplitMix64.hpp"

namespace platform::ml {
class MLMultiArray;
}

namespace tessaphone {

/// One Chatterbox Nano request: the text is normalised and tokenized, the prefill runs over the voice
/// conditioning, the text and a start-of-speech row, the decode model writes speech tokens one at a
/// time with seeded temperature / top-k / top-p / repetition sampling until the stop token, the budget
/// of the output capacity or the step cap, and the flow and vocoder models of the capacity render the
/// tokens (with three silence tokens) as 24 kHz samples. Holds nothing between requests.
///
/// Texts longer in bytes than the prefill window could hold are refused before encoding; every model
/// output is checked for the size it is read at; non-finite logits, NaN or infinite sampling settings
/// and non-finite vocoder samples are refused (processingFailed), as is a repetition penalty that is
/// not above 0, before anything runs.
struct ChatterboxNanoSynthesizer {
    struct Result {
        std::vector<float> samples;
        int64_t tokenCount = 0;  ///< speech tokens given to the flow model, silence included
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        int64_t decodeSteps = 0;  ///< tokens sampled, the stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    ChatterboxNanoModels models;

    Result synthesize(const std::string& text, float temperature, int64_t topK, float topP, float repetitionPenalty,
                      uint64_t seed) const;

    /// Picks the next token: temperature (skipped at or below 0 and at 1), top-k (ties at the threshold
    /// kept), top-p, repetition penalty on the finite logits of distinct history ids, then one draw.
    /// Works on a copy. Logits without any finite value fail ("non-finite logits at step <step>").
    static int64_t sample(const std::vector<float>& logits, const std::vector<int64_t>& history, float temperature,
                          int64_t topK, float topP, float repetitionPenalty, SplitMix64& rng, int64_t step = 0);

    /// The prefill input [1, 512, 768]: conditioning rows, text rows, the start-of-speech row.
    std::shared_ptr<platform::ml::MLMultiArray> buildPrefillEmbeds(const std::vector<int64_t>& textIds) const;
    /// Row `token` of the speech table into the [1, 1, 768] step array.
    void fillStepEmbeds(platform::ml::MLMultiArray& embeds, int64_t token) const;
    /// The capacity's flow model over the voice's prompt tokens and the speech tokens; its "mel".
    std::shared_ptr<platform::ml::MLMultiArray> runFlow(const std::vector<int64_t>& speechTokens,
                                                        SplitMix64& rng) const;
    /// The capacity's vocoder over the generated frames; trimmed, faded-in, finite samples.
    std::vector<float> runVocoder(const platform::ml::MLMultiArray& mel, int64_t melFrames, SplitMix64& rng) const;
};

}  // namespace tessaphone
