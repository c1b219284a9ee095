/*
 * Three in-place filters for mono float speech, chained by applyTtsPostProcessing: a one-pole
 * high-pass, an optional biquad high shelf, then an optional one-pole low-pass, each reading the
 * output of the one before. Every filter first checks the sample count and the sample rate, and
 * returns the input untouched when either check fails.
 */
#include "toolkit/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

namespace tessaphone::AudioPostProcessor {

namespace {

constexpr float kTwoPi = 6.283185f;

// Rejects NaN, infinities, zero and negative rates, since each filter divides by the rate.
bool isUsableSampleRate(float sampleRate) { return std::isfinite(sampleRate) && sampleRate > 0.0f; }

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !isUsableSampleRate(sampleRate)) return;
    // At 24 kHz with an 80 Hz cutoff, rc ≈ 0.001989 and dt ≈ 0.0000417, so alpha ≈ 0.9795; the
    // nearer alpha is to 1, the lower the frequencies that still pass.
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (dt + rc);
    float y = 0.0f;
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        // y starts at 0 and sample 0 is never written, so sample 1 becomes alpha × (x1 − x0); each
        // output keeps a decaying share of the last one plus the new change, which removes a
        // steady offset.
        y = alpha * (y + x - previous);
        previous = x;
        samples[i] = y;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    // The corner test below is written as a negation so that a NaN cutoff also returns.
    if (samples.size() < 3 || !isUsableSampleRate(sampleRate)) return;
    // At or above Nyquist the corner folds back (sin w0 <= 0) and the shelf is no longer stable.
    if (!(2.0f * cutoffHz < sampleRate)) return;
    // The square of a is the shelf gain: −6 dB gives a ≈ 0.708, so content above the corner is
    // scaled by about 0.501.
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float w0 = kTwoPi * cutoffHz / sampleRate;
    const float cosW0 = std::cos(w0);
    // 1.414 approximates √2, which is the bandwidth term a shelf slope of 1 gives.
    const float alpha = std::sin(w0) / 1.414f;
    const float g = 2.0f * std::sqrt(a) * alpha;
    const float b0 = a * ((a + 1.0f) + (a - 1.0f) * cosW0 + g);
    const float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cosW0);
    const float b2 = a * ((a + 1.0f) + (a - 1.0f) * cosW0 - g);
    const float a0 = (a + 1.0f) - (a - 1.0f) * cosW0 + g;
    const float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cosW0);
    const float a2 = (a + 1.0f) - (a - 1.0f) * cosW0 - g;
    // Dividing every coefficient by a0 once makes a0 equal to 1, so the loop needs no division.
    const float nb0 = b0 / a0, nb1 = b1 / a0, nb2 = b2 / a0, na1 = a1 / a0, na2 = a2 / a0;
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = nb0 * x + z1;
        // z1 takes the old z2 before the next line overwrites it; swapping the two lines would
        // feed the new z2 into z1.
        z1 = nb1 * x - na1 * y + z2;
        z2 = nb2 * x - na2 * y;
        sample = y;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !isUsableSampleRate(sampleRate)) return;
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    // At 24 kHz with a 10 kHz cutoff, rc ≈ 0.0000159 and dt ≈ 0.0000417, so each output mixes in
    // about 0.724 of the new sample.
    const float alpha = dt / (rc + dt);
    float y = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        y = (1.0f - alpha) * y + alpha * samples[i];
        samples[i] = y;
    }
}

}  // namespace tessaphone::AudioPostProcessor
