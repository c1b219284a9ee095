#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// Chatterbox Nano: a designed model set with the engine's exact file, feature and state names and
/// fixed sizes, whose output is known.
///
/// Tokenizer: byte-level; the byte characters of a-z are ids 1-26, the space character 27, ". , ! ? ' -"
/// 28-33, A-Z 51-76; merged pieces "Ġhello" (40) and "Ġworld" (41); added tokens "[START]" (44) and
/// "[STOP]" (45). `textEmb` row id holds id in channel 1; every other value, and the speech table, is 0.
///
/// Prefill: writes channel 1 of every input position into dim 0 of layer 0's key cache (head 0) at
/// that position and "input_len" L at position 0, dim 1; its logits put +40 on 2 x (first text id), or
/// on the stop token when there is no text. Decode (cur_len = L + k): reads the id at prompt position
/// cur_len - L + conditioning rows + 1 and puts +40 on 2 x id + ((k + 1) mod 2), or on the stop token
/// after the last id (with `babble`: on the start-of-speech token 6561 and speech token 0 in turn,
/// never stopping). So each text id becomes one speech token of band id, whatever the seed.
/// Flow: each token's band (token / 2) becomes a one-hot mel column for its two frames (the silence
/// token 4299 is past every band: silence). Vocoder: each frame becomes 480 samples of its band's
/// tone, `chatterboxNanoToneBin(band)` of a 480-point DFT at amplitude 0.5.
namespace tessaphone::testing {

struct ChatterboxNanoToneModelOptions {
    bool babble = false;
    int64_t promptTokens = 150;
    int64_t conditioningRows = 4;
    /// Write the extended capacity's flow and vocoder (else the standard ones).
    bool extended = false;
};

/// Writes the capacity's four bundles, the tables, the voice and the three tokenizer files into `folder`.
void writeChatterboxNanoToneModelSet(const std::filesystem::path& folder,
                                     const ChatterboxNanoToneModelOptions& options = {});
/// Adds the other capacity's flow and vocoder to a folder written by the call above.
void writeChatterboxNanoToneCapacity(const std::filesystem::path& folder, bool extended);

/// The DFT bin of a band's tone (480 samples at 24 kHz, 50 Hz per bin).
inline int64_t chatterboxNanoToneBin(int64_t band) { return band + 10; }
/// Ids of the designed vocabulary by their text ("a", "Ġhello", "[START]", ...).
int64_t chatterboxNanoToneId(const std::string& piece);

/// A stand-in of the Nano decode model with the engine's shapes and random weights, for benchmarks:
/// 12 layers of width 768, each attending with 12 heads of 64 over its float16 caches
/// "kv_k_<i>"/"kv_v_<i>" [1, 12, 1536, 64] (read, not written), with query, key, value and output
/// projections and a feed-forward block of `ffnWidth`; "logits" [1, 1, 6563]. With `float16Weights`
/// the projections' weights are stored as float16, as the family's bundles ship them; else as float32.
void writeChatterboxNanoStandInDecode(const std::filesystem::path& bundle, int64_t ffnWidth,
                                      bool float16Weights = false);

}  // namespace tessaphone::testing
