#pragma once

#include <span>

/// Clean-up filters for synthesized speech, applied in place to mono 32-bit samples: rumble
/// removal (first-order high-pass), a de-esser (high-shelf cut) and high-frequency smoothing
/// (first-order low-pass). All arithmetic is single precision; 2π is taken as 6.283185.
///
/// Filters that cannot be stable are skipped rather than run: every filter when the sample rate
/// is not a finite positive number, and the de-esser's shelf when its corner is at or above half
/// the sample rate (at 8 or 11.025 kHz its pole would leave the unit circle and the output grow
/// without bound).
namespace tessaphone::AudioPostProcessor {

/// High-pass at 80 Hz; then, only when `deEssAmount` < 0, a shelf of that many decibels above
/// 6 kHz; then, when `smoothing`, a low-pass at 10 kHz. 0, positive and NaN amounts skip the
/// shelf (there is no boost).
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

/// First-order RC high-pass; the first sample keeps its value. Fewer than 2 samples: unchanged.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);

/// High-shelf biquad (shelf slope 1) with gain `reductionDb` above `cutoffHz`, transposed direct
/// form II. Fewer than 3 samples, or 2 × cutoff ≥ sample rate: unchanged.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);

/// First-order RC low-pass; the first sample keeps its value. Fewer than 2 samples: unchanged.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

}  // namespace tessaphone::AudioPostProcessor
