#pragma once

// VantryTTS speech synthesis (ToneModelGenerator+Vantry.cpp)
//
// A designed VantryTTS repository whose output spells its input: every phoneme token of
// "tokens.txt" owns one band b of the 100 feature bands and a tone at 48 kHz of
// `vantryTtsBandFrequency(b)` (a whole number of periods per 512-sample frame); the pad "_", the
// space and punctuation own no band.
//
// - "<variant>/TextEncoder.mlmodelc": "token_embeds" [1, 256, 100] row of a token = the one-hot of
//   its band (zeros for a token without one); "padding_mask" enters as 0 × mask.
// - "<variant>/FmDecoder.mlmodelc": v = (text_condition − x) / (1 − t) on the frames the padding
//   mask keeps (0 elsewhere); "speech_condition" and "guidance_scale" enter as 0 × input. So the
//   solver's anchor step lands on x1 = text_condition at every step, whatever the seed: the
//   generated features are the bands of the tokens each frame is aligned to.
// - "vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc": "mel" [1, 100, bucket] to "audio"
//   [1, bucket × 512]; frame j becomes 512 samples of Σ_b 0.05 × max(mel[b][j], 0) × the band's
//   tone (a generated band value of 10 gives amplitude 0.5; the −16.118 padding and zero rows give
//   silence).
// - "tokens.txt" (copied from the file given) and "config.json".
//
// A prompt clip of F = 6 × P mel frames for P prompt tokens gives every token 6 frames (3,072
// samples, 64 ms: word gaps stay below the 80 ms pause length); 12 frames per token stretches
// each space into a 128 ms pause that the span check counts.

#include <map>

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// The tone of band b: 93.75 × (4 + 2b) Hz, bin 4 + 2b of a 512-point transform at 48 kHz.
double vantryTtsBandFrequency(int64_t band);

/// The band of each token id of a "tokens.txt" (tokens without a band are absent).
std::map<int64_t, int64_t> vantryTtsTokenBands(const std::filesystem::path& tokensFile);

/// Writes the repository folder's files for the given variants.
void writeVantryTtsToneModelSet(const std::filesystem::path& folder, const std::filesystem::path& tokensFile,
                                const std::vector<std::string>& variants = {"gpu", "ane"});

/// Replaces a vocoder bundle by one whose samples are x / 0 (infinite or NaN).
void writeVantryTtsNonFiniteVocoder(const std::filesystem::path& bundle, int64_t bucket);

/// A 24 kHz mono 32-bit float WAV of `samples` samples: a 440 Hz tone at level `amplitude`.
void writeVantryTtsPromptClip(const std::filesystem::path& file, int64_t samples, double sampleRate = 24000,
                              float amplitude = 0.3f);

/// The band heard in each whole 512-sample frame of 48 kHz audio (−1 for silence).
std::vector<int64_t> vantryTtsReadBands(const std::vector<float>& samples);

/// The bands of the readback with silences dropped and repeats of a band merged; runs shorter than
/// `minimumFrames` frames are ignored.
std::vector<int64_t> vantryTtsBandRuns(const std::vector<int64_t>& frameBands, int64_t minimumFrames = 2);

}  // namespace tessaphone::testing
