#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsModels.hpp"
#include "toolkit/TTS/Shared/SplitMix64.hpp"

namespace platform::ml {
class MLModel;
class MLMultiArray;
class MLState;
}  // namespace platform::ml

namespace tessaphone {

/// One NeuTTS request: the speaker's reference and the text become the prompt, the prefill model
/// runs over it, its key-value cache seeds a new state of the stateful decoder, which writes tokens
/// one at a time with seeded top-k sampling (the end token held back for the first 50) until the end
/// token or position 2047, and the codec decoder turns the first 2000 codes among them into 24 kHz
/// samples. Holds nothing between requests.
///
/// Every model output is checked for the size it is read at, logits with no finite value to sample
/// and non-finite samples are refused (missingOutput naming the output), and topK is clamped to
/// 1 ... the vocabulary, so an id -1 never reaches the decoder.
struct NeuTtsSynthesizer {
    struct Result {
        std::vector<float> samples;
        /// Codes extracted from the generated tokens, before the codec's cap of 2000.
        int64_t codeCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        /// Sampled tokens, the end token included when it was sampled.
        int64_t generatedTokenCount = 0;
        double codecSeconds = 0;
    };

    class SynthesisError : public Error {
    public:
        enum class Kind { missingOutput, noSpeechGenerated, invalidSetting };

        /// "Model output '<name>' missing or has unexpected type"
        static SynthesisError missingOutput(const std::string& name);
        /// "The language model produced no speech tokens"
        static SynthesisError noSpeechGenerated();
        /// "Invalid sampling setting <name>: <detail>" (`name()` is the setting's name).
        static SynthesisError invalidSetting(const std::string& name, const std::string& detail);

        Kind kind() const noexcept { return kind_; }
        const std::string& name() const noexcept { return name_; }

    private:
        SynthesisError(Kind kind, std::string message, std::string name);
        Kind kind_;
        std::string name_;
    };

    NeuTtsModels models;

    /// Throws NeuTtsPrompt::PromptError (unknown speaker or emotion, missing special token, prompt
    /// too long), SynthesisError, and the reference file's read and JSON errors unchanged. A
    /// temperature that is not finite is refused (invalidSetting "temperature") before anything
    /// runs; 0 and below sample almost greedily.
    Result synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                      float temperature, int64_t topK, uint64_t seed) const;

    /// Top-k sampling over `k` unsorted slots (see the source for the slot order, which decides what
    /// a draw picks). `k` below 1 samples greedily, past the vocabulary keeps every token. Returns -1
    /// only when no logit can be kept (none finite beside the excluded id). One pass over the V
    /// logits keeps the slots in a heap: O(V log k), so k up to the vocabulary costs little more
    /// than the default 50.
    static int64_t sampleTopK(std::span<const float> logits, int64_t k, float temperature,
                              std::optional<int64_t> excluding, SplitMix64& rng);

    /// Writes layer i of the prefill's keys and values, converted to float16, into the state tensors
    /// "kv_k_<i>" and "kv_v_<i>" from their first element on (memory order), in the order kv_k_0,
    /// kv_v_0, kv_k_1, ... Caches that are not floats or hold fewer than 28 layers are refused
    /// (missingOutput "kv_k" / "kv_v"); a state tensor without storage is skipped, one that is not
    /// float16 or is too small is refused (missingOutput "state kv_k_<i> ...").
    static void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
                          const platform::ml::MLMultiArray& kvV);

    /// The codec over the first 2000 codes (50 codes per second: 40 s); its samples, refused unless
    /// all finite (missingOutput "audio (non-finite samples)").
    static std::vector<float> decodeCodes(const platform::ml::MLModel& codec, const std::vector<int64_t>& codes);

    /// The array's values as floats (float16 or float32, in memory order for contiguous arrays); any
    /// other type throws missingOutput("unexpected dataType <code>").
    static std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);
    /// The same into `out` (resized to the element count).
    static void floatBuffer(const platform::ml::MLMultiArray& array, std::vector<float>& out);
};

}  // namespace tessaphone
