/*
 * Measures each 10 ms slice of incoming audio by its RMS level and updates the tracker's running
 * state. Levels lower the noise floor, quiet slices add their length to the trailing quiet time,
 * and loud slices bump the counter and reset the quiet time. A chunk of 400 samples gives slices
 * of 160, 160 and 80 samples; a quiet final slice adds 80/16000 = 0.005 s.
 */
#include "app/Services/QuietTracker.hpp"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {
constexpr size_t sliceLength = 160;
constexpr double sampleRate = 16000;
constexpr float silenceLevel = 1e-5f;
constexpr float minimumThreshold = 0.003f;
}  // namespace

void QuietTracker::add(const float* samples, size_t count) {
    for (size_t start = 0; start < count; start += sliceLength) {
        const size_t n = std::min(sliceLength, count - start);
        float sum = 0;
        for (size_t i = start; i < start + n; ++i) {
            sum += samples[i] * samples[i];
        }
        const float level = std::sqrt(sum / static_cast<float>(n));
        // Levels at or below silenceLevel leave the floor alone, so stretches of exact digital
        // silence cannot drag it to zero.
        if (level > silenceLevel) {
            background = std::min(background, level);
        }
        const float threshold = std::max(4 * background, minimumThreshold);
        if (level < threshold) {
            trailingQuiet += static_cast<double>(n) / sampleRate;
        } else {
            loudSlices += 1;
            trailingQuiet = 0;
        }
    }
}

}  // namespace vesk
