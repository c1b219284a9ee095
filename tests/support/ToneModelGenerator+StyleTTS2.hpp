#pragma once

// StyleTTS2 speech engine (ToneModelGenerator+StyleTTS2.cpp)
//
// The eight default bundles and the six bucket bundles of the StyleTTS2 repository, with the engine's
// file, input and output names, whose output is known: each symbol id i speaks a tone on bin
// `styleTTS2ToneBin(i)` of a 300-sample FFT at 24 kHz (80 Hz apart, a whole number of cycles per frame)
// for `styleTTS2ToneDuration(i)` = 2 + i mod 3 frames; pad and punctuation (ids 0 to 16) are silent.
//
// - text encoder: t_en [1, 2, N] = the id and the voicing flag (1 from id 17 on);
// - BERT (T fixed, 57 or the bucket): "bert_dur" [1, T, 1] and "d_en" [1, 1, T] = id x mask;
// - reference encoder: "ref_s" [1, 256], ref_s[0] = the mean of the mel, the rest 0;
// - fused sampler (T fixed): four Euler steps on the noise levels 3, 0.557915, 0.0703622, 0.00475782, 0
//   with a velocity pointing at the target s* (s*[0] = 0.5, the rest 0), so the step to level 0 lands
//   on s* whatever the noise; the probe variants return "noise_init" or the first "noises_aux" block
//   as s_pred;
// - duration predictor: "d" [1, N, 2] = (id, 1) and "logits" [1, N, 4], +20 for the first d(i)
//   entries of a row and -20 for the rest;
// - F0 stage: "f0_pred" [1, F] = the tone's frequency of the aligned id, "n_pred" zeros, "source_har"
//   [1, 1, 300 F] = sin(2 pi bin s / 300) within each frame (the cumulative phase of that frequency);
// - decoder_pre: x_pre [1, 512, 2F], channel 0 = voicing x ref[0] (each frame twice), the rest 0;
// - decoder_upsample: "waveform" [1, 300 F] = har x channel 0 of x_pre.
// Every other input enters each result times 0. So a frame of the output carries the tone of the id
// aligned one frame earlier at amplitude alpha x 0.5 + (1 - alpha) x ref_s[0], or silence.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct StyleTTS2ToneModelOptions {
    /// The sampler returns its "noise_init" input as s_pred (to compare with the engine's noise).
    bool probeSampler = false;
    /// The sampler returns the first block of its "noises_aux" input as s_pred.
    bool probeAuxiliaryNoise = false;
    /// Write the six bucket bundles too.
    bool buckets = true;
    /// Channels of decoder_pre's x_pre (the engine reads 512).
    int64_t xPreChannels = 512;
};

int64_t styleTTS2ToneBin(int64_t id);
double styleTTS2ToneFrequency(int64_t id);
int64_t styleTTS2ToneDuration(int64_t id);
bool styleTTS2ToneVoiced(int64_t id);
/// s*[0], the sampler's target for the first style value.
inline constexpr float styleTTS2TargetStyle0 = 0.5f;

/// The StyleTTS2 bundles into `folder` (the repository's model folder).
void writeStyleTTS2ToneModelSet(const std::filesystem::path& folder, const StyleTTS2ToneModelOptions& options = {});

/// One sampler bundle (T = 57 for the default one) into `bundle`.
/// `probe`: 0 the designed sampler, 1 s_pred = noise_init, 2 s_pred = noises_aux[0].
void writeStyleTTS2ToneSampler(const std::filesystem::path& bundle, int64_t paddedT, int probe);

}  // namespace tessaphone::testing

namespace tessaphone::testing {

/// Stand-ins of the StyleTTS2 models for benchmarks: the engine's names and shapes (t_en 512 x N,
/// bert_dur T x 768, d_en 512 x T, mel 80 x frames, styles 256, d N x 512, logits N x 50, x_pre
/// 512 x 2F, 300 samples per frame) with seeded random weights and the layer counts of
/// `styleTTS2StandInDepths()`. Every token lasts 6 frames (the logits' biases dominate their weights).
/// Writes the eight default bundles and the bucket bundles of `buckets`.
void writeStyleTTS2StandInModelSet(const std::filesystem::path& folder, const std::vector<int64_t>& buckets,
                                   uint32_t seed = 1);
/// A one-line description of the stand-ins' layers.
std::string styleTTS2StandInDepths();

}  // namespace tessaphone::testing
