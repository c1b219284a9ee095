#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// NeuTTS: a designed model set with the engine's exact file, feature and state names and fixed sizes
/// (prefill input [1, 768]; 28 layers of 4 x 2048 x 128 key and value values, about 350 MB per
/// request between the prefill's outputs and the decoder's state), whose output is known.
///
/// Tokenizer ("tokenizer.json", no merges, the default split pattern): the byte characters of a-z
/// are ids 1-26, the space character 27, ". , ! ? ' \"" 28-33, A-Z 34-59; added tokens
/// "<|TEXT_PROMPT_START|>" 100, "<|TEXT_PROMPT_END|>" 101, "<|SPEECH_GENERATION_START|>" 102,
/// "<|SPEECH_GENERATION_END|>" 103, the six emotion tags 104-109 (angry, disgusted, fearful, happy,
/// sad, surprised) and "<|speech_c|>" = 128 + c for the 65,536 codes: 65,664 ids in all.
/// Speaker references ("samples/<speaker>.json"): an empty transcript and a few codes, the first of
/// which is the speaker's pitch offset (emily 0, paul 60, sophie 120, steven 180).
///
/// Prefill: writes the 768 input ids into the first 768 values of layer 0's key cache, the prompt
/// length at value 768 and the offset (the code after "<|SPEECH_GENERATION_START|>") at 769; its
/// "logits_last" put +40 on the code of piece 0. A piece j is the prompt id at position 1 + j (the
/// transcript is empty): a text id t (1-59) speaks code t + offset, an emotion tag the silence code
/// 0, and anything else ends the text. Decode (cur_len = pos): the token being predicted is number
/// k = pos - length + 1, of piece k / 8 (eight codes per piece); after the text it puts +40 on the
/// end token and +20 on the silence code (with `babble`: +40 on the silence code, never ending).
/// So a text is spoken whatever the seed, padded with silence up to the 50 tokens the end token waits
/// for. Codec ("codes" [1, n], any n): code c in 1-239 becomes 480 samples of DFT bin c (50 Hz per
/// bin) at amplitude 0.5; 0 and codes from 240 on are silence.
namespace tessaphone::testing {

struct NeuTtsToneModelOptions {
    bool babble = false;
    /// Codes of each speaker reference (the offset first); more make a longer prompt.
    int64_t referenceCodes = 4;
};

/// Writes the three bundles, "tokenizer.json" and the four "samples/<speaker>.json" into `folder`.
void writeNeuTtsToneModelSet(const std::filesystem::path& folder, const NeuTtsToneModelOptions& options = {});

/// The designed tokenizer file alone.
std::string neuTtsToneTokenizerJson();
/// A speaker's reference file: {"codes": [offset, 5, 9, 14, ...], "text": ""}.
std::string neuTtsToneReference(std::string_view speaker, int64_t codes = 4);
/// The speaker's pitch offset (its first reference code).
int64_t neuTtsToneSpeakerOffset(std::string_view speaker);
/// The id of a character of the designed vocabulary (a-z, A-Z, space, . , ! ? ' ").
int64_t neuTtsToneTextId(char character);
/// The DFT bin of a codec code (0 for silence).
inline int64_t neuTtsToneBin(int64_t code) { return code >= 1 && code <= 239 ? code : 0; }

/// The vocabulary size of the designed tokenizer (and the stand-in's logits).
inline constexpr int64_t neuTtsToneVocabularySize = 128 + 65536;

/// A decode model with the engine's names and states that ignores its inputs: "logits" of `shape`
/// filled with `value` (a MIL literal such as "fp32(nan)"), plus 40 at `peak` when given (the shape
/// must then hold the whole vocabulary). For fault tests.
void writeNeuTtsFillDecode(const std::filesystem::path& bundle, const std::vector<int64_t>& shape,
                           const std::string& value, std::optional<int64_t> peak = std::nullopt);

/// A stand-in of the NeuTTS decode model with the engine's shapes and random weights, for
/// benchmarks: 28 layers of width `hidden`, each attending with hidden / 128 query heads grouped over
/// the 4 key-value heads of 128 of its float16 caches "kv_k_<i>"/"kv_v_<i>" [1, 4, 2048, 128] (read,
/// not written), with query, key, value and output projections and a feed-forward block of
/// `ffnWidth`; "logits" [1, 1, 65664] over the whole vocabulary. Weights are stored as float16.
void writeNeuTtsStandInDecode(const std::filesystem::path& bundle, int64_t hidden, int64_t ffnWidth);

}  // namespace tessaphone::testing
