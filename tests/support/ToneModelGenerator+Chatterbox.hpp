#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// Chatterbox multilingual: a designed model set with the engine's exact file, feature and state
/// names and fixed sizes, whose output is known.
///
/// Text side: the tokenizer knows "[STOP]" (0), "[UNK]" (1), "[SPACE]" (2), the letters a-z (3-28),
/// ". , ! ? ' -" (29-34), the 18 language tags (35-52) and "[START]" (255), all added tokens except
/// the letters and punctuation; no merges. `textEmb` row id holds id in channel 1, `textPos` row j
/// holds j in channel 0, `speechPos` row k holds k in channel 0, everything else is zero.
///
/// Prefill: writes channel 1 of row 0's input at each of the 256 positions into channel 0 of
/// layer 0's key cache (batch 0, head 0) and returns, for both rows, logits with +40 on speech token
/// 2 x (text position 1's id); its "align_attn" is one-hot at text position 0.
/// Decode step (k read from the input's channel 0, the speech position): reads the id at text
/// position k + 1 from the state and puts +40 on 2 x id + (k mod 2), or on the stop token 6562 when
/// that id is 0 (never with `babble`); the unconditional row is 0; "align_attn" is one-hot at text
/// position k. So the speech tokens are the tokenizer's ids, in order, whatever the seed.
/// Flow: each token's band (token / 2) becomes a one-hot mel column for its two frames. Vocoder:
/// each frame becomes 480 samples of its band's tone, `chatterboxToneBin(band)` of a 480-point DFT
/// at amplitude 0.5.
namespace tessaphone::testing {

struct ChatterboxToneModelOptions {
    bool babble = false;
    int64_t promptTokens = 150;
    int64_t conditioningRows = 34;
    /// Replaces the voice's first prompt token (a damaged voice when outside 0 to 6560).
    std::optional<int32_t> firstPromptToken;
};

/// Writes the seven files (four bundles, tables, voice, tokenizer) into `folder`.
void writeChatterboxToneModelSet(const std::filesystem::path& folder, const ChatterboxToneModelOptions& options = {});

/// The voice file alone (also for malformed-voice tests).
std::string chatterboxToneVoice(const ChatterboxToneModelOptions& options);
/// The tokenizer JSON alone.
std::string chatterboxToneTokenizerJson();

/// The DFT bin (of 480 samples at 24 kHz, 50 Hz per bin) of a band's tone.
inline int64_t chatterboxToneBin(int64_t band) { return band + 10; }
/// The id of a letter (a-z), space or the punctuation the tokenizer knows.
int64_t chatterboxToneTextId(char character);
/// The id of a language tag ("fr" -> id of "[fr]").
int64_t chatterboxToneLanguageId(const std::string& code);

}  // namespace tessaphone::testing

namespace tessaphone::testing {

/// A stand-in of the stateful decode model with the engine's shapes and random weights, for
/// benchmarks: 30 layers of width 1024, each attending with 16 heads of 64 over its float16 key
/// and value caches "kv_k_<i>"/"kv_v_<i>" [2, 16, 1024, 64] (the new key and value written at
/// cur_len first), with query, key,
/// value and output projections and a feed-forward block of `ffnWidth`; "logits" [2, 1, 8194] and
/// "align_attn" [3, 1, 1024] (three heads of layer 0) for two batch rows.
/// The stop token's logit is -10000 until cur_len reaches `stopAtCurLen`, then +10000, and
/// "align_attn" then gets +2 at context position `lastTextPosition` (the alignment analyzer lets the
/// stop through only at the end of the text); tokens past the speech vocabulary other than stop get
/// -10000. With `float16Weights` the projections' weights are stored as float16, as the family's
/// bundles ship them (UniformWeights::project); else as float32.
void writeChatterboxStandInDecode(const std::filesystem::path& bundle, int64_t ffnWidth,
                                  int64_t stopAtCurLen = 1 << 20, int64_t lastTextPosition = 0,
                                  bool float16Weights = false);

/// A stand-in of the prefill with random weights: 30 transformer layers of width 1024 (16 heads of
/// 64, full attention, feed-forward width `ffnWidth`) over the 256 positions of both batch rows;
/// "logits" of the last position, "align_attn" [3, 2, 1024] and the float16 caches "kv_k"/"kv_v"
/// [30, 2, 16, 1024, 64]. `float16Weights` as for the decode stand-in.
void writeChatterboxStandInPrefill(const std::filesystem::path& bundle, int64_t ffnWidth,
                                   bool float16Weights = false);
/// A stand-in of the flow model with random weights over 500 tokens: a 512-wide token embedding
/// doubled to 1000 frames, 6 transformer layers of width 512 (feed-forward 2048), a projection to
/// 80 mel channels, then 10 estimator steps, each one transformer layer of width 256 (feed-forward
/// 1024) between 80-channel projections.
void writeChatterboxStandInFlow(const std::filesystem::path& bundle);
/// A stand-in of the vocoder with random weights from 1000 mel frames to 480,000 samples: a 512-wide
/// input projection, three upsampling stages (x8 to 256, x5 to 128, x3 to 64 channels) each followed
/// by three residual layers, and a projection to 4 samples per position.
void writeChatterboxStandInVocoder(const std::filesystem::path& bundle);

}  // namespace tessaphone::testing
