#pragma once

// Tolvane and Merisol speech engines (ToneModelGenerator+Tolvane.cpp)
//
// Tolvane ("TolvaneText.mlmodelc", "TolvaneAcoustic.mlmodelc", "vocab.json"): the phonemes of
// `tolvaneTonePhonemes()` take the ids 1, 2, ...; the first five (space , . ! ?) and id 0 are silent,
// every other id i speaks the tone (i + 5) x 40 Hz (bin i + 5 of a 600-sample DFT at 24 kHz). The text
// model gives id i the duration 1 + i mod 3 frames, and "d" [1, 224, N] and "asr_tok" [1, 512, N]
// carry the id in channel 0 (the rest 0). The acoustic model reads the id of each frame from channel 0
// of "en" and renders 600 samples of its tone at amplitude 0.5 (times 1 + 0.1 x "voice" in version
// 1.2); "noise" enters times 0. Every tone fits whole periods into a frame, so the phase runs on.
//
// Merisol ("encoder.mlmodelc" and "synthesizer_f<B>.mlmodelc" for the eight buckets; C = 192 for
// micro, 128 for nano): the encoder writes the one-hot of each symbol's channel into "m_p" [1, C, 512]
// (channel 0, silent, for the pad and the punctuation ids 1..16; channel 1 + (id - 17) mod 100 for the
// others), `logsP` (-20 by default, so the prior noise has no effect) into "logs_p", and
// ln(2 + id mod 3) (ln 1 for the pad) less 1e-5 into "logw" [1, 1, 512]. A synthesizer turns each latent
// frame into 256 samples of sin(2 pi b s / 256) at amplitude 0.5, b = the frame's channel + 4 (bin b of
// a 256-sample DFT), masked by "y_mask".

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// The Tolvane alphabet, ids 1.. in order.
const std::vector<std::string>& tolvaneTonePhonemes();
int32_t tolvaneToneId(std::string_view phoneme);
/// 0 for the silent ids.
int64_t tolvaneToneBin(int32_t id);
int64_t tolvaneToneDuration(int32_t id);
/// "vocab.json" and both models into `folder`; `voiceInput` for version 1.2. `noiseProbe`: the acoustic
/// model returns its "noise" input as "audio" (to see the engine's seeds).
void writeTolvaneToneModelSet(const std::filesystem::path& folder, bool voiceInput, bool noiseProbe = false);
/// Version 1.0 text models whose "d" is not [1, 224, N] float32: `batchless` gives it as [224, N],
/// `float16` as Float16.
enum class TolvaneTextOutput { standard, batchless, float16 };
void writeTolvaneToneTextModel(const std::filesystem::path& bundle, TolvaneTextOutput output);
/// The published repository: "int8", "fp32" (version 1.0), "v1.2/int8", "v1.2/fp32".
void writeTolvaneToneRepository(const std::filesystem::path& folder);

/// One run of equal frames read back from audio: the DFT bin (0 for silence), its frame count and
/// the peak amplitude seen.
struct ToneRun {
    int64_t bin = 0;
    int64_t frames = 0;
    bool operator==(const ToneRun& other) const { return bin == other.bin && frames == other.frames; }
};
std::ostream& operator<<(std::ostream& stream, const ToneRun& run);
/// Runs of `frameSize`-sample frames (the strongest bin; silence below 0.05 RMS), merging equal
/// neighbours. Also gives the largest per-frame amplitude of the loudest bin in `peak` when given.
std::vector<ToneRun> readToneRuns(std::span<const float> samples, int64_t frameSize, double* peak = nullptr);
/// The runs a list of (bin, frames) gives, equal neighbours merged and empty ones dropped.
std::vector<ToneRun> mergeToneRuns(const std::vector<ToneRun>& runs);

struct MerisolToneOptions {
    /// "logs_p" of the encoder (0 lets the prior noise through).
    float logsP = -20.0f;
    /// Only these buckets (all eight when empty).
    std::vector<int64_t> buckets;
};
int64_t merisolToneChannel(int32_t id);
/// 0 for a silent id.
int64_t merisolToneBin(int32_t id);
/// Frames of a symbol at speed 1: 1 for the pad, 2 + id mod 3 otherwise.
int64_t merisolToneFrames(int32_t id);
/// One size's folder (encoder and buckets) with `channels` latent channels.
/// The element types of the encoder's three outputs and of the synthesizers' "audio" ("fp16", "fp32" or "fp64").
struct MerisolToneOutputTypes {
    std::string encoder = "fp32";
    std::string audio = "fp32";
};
void writeMerisolToneModelSet(const std::filesystem::path& folder, int64_t channels,
                              const MerisolToneOptions& options = {}, const MerisolToneOutputTypes& types = {});
/// The published repository: "micro" (C = 192) and "nano" (C = 128).
void writeMerisolToneRepository(const std::filesystem::path& folder, const MerisolToneOptions& options = {});

}  // namespace tessaphone::testing

namespace tessaphone::testing {

/// Stand-ins for benchmarks, with the engines' names and shapes and seeded random weights (layers in
/// `tolvaneStandInDepths()` / `merisolStandInDepths()`).
/// Tolvane (version 1.0 folder: both models and "vocab.json"): every token lasts `framesPerToken`
/// frames; "d" 224 and "asr_tok" 512 channels; 600 samples per frame.
void writeTolvaneStandInModelSet(const std::filesystem::path& folder, int64_t framesPerToken, uint32_t seed = 1);
std::string tolvaneStandInDepths();
/// Merisol micro (C = 192): the encoder and the buckets of `buckets`; every token lasts
/// `framesPerToken` frames.
void writeMerisolStandInModelSet(const std::filesystem::path& folder, const std::vector<int64_t>& buckets,
                                 int64_t framesPerToken, uint32_t seed = 1);
std::string merisolStandInDepths();

}  // namespace tessaphone::testing
