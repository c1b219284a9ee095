/*
 * Precomputes, for every output position, two neighbouring input indices and their linear weights,
 * so the same resampling can be applied to many weight curves of one input length.
 */
#include "toolkit/Diarizer/Offline/Extraction/WeightInterpolation.hpp"

#include <algorithm>
#include <cmath>

namespace tessaphone::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int64_t inputLength, int64_t outputLength) {
    const int64_t n = std::max<int64_t>(1, inputLength);
    const int64_t m = std::max<int64_t>(1, outputLength);
    const float scale = static_cast<float>(m) / static_cast<float>(n);
    const auto last = static_cast<float>(n - 1);
    lowerIndices.reserve(static_cast<size_t>(m));
    upperIndices.reserve(static_cast<size_t>(m));
    lowerWeights.reserve(static_cast<size_t>(m));
    upperWeights.reserve(static_cast<size_t>(m));
    for (int64_t i = 0; i < m; ++i) {
        // E.g. n = 4, m = 8 gives scale 2: output 0 maps to -0.25, clamped to 0 (weights 1 and 0);
        // output 1 maps to 0.25 (indices 0 and 1, weights 0.75 and 0.25); output 7 maps to 3.25,
        // clamped to 3.
        const float x = std::clamp((static_cast<float>(i) + 0.5f) / scale - 0.5f, 0.0f, last);
        const auto lower = static_cast<int64_t>(std::floor(x));
        // At the last input both indices are n - 1, so the clamped end positions copy that value.
        const int64_t upper = std::min(lower + 1, n - 1);
        const float upperWeight = x - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1.0f - upperWeight);
        upperWeights.push_back(upperWeight);
        maxIndex = std::max(maxIndex, upper);
    }
    outputCount = m;
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> input) const {
    if (input.empty()) return {};
    const auto last = static_cast<int64_t>(input.size()) - 1;
    std::vector<float> output(static_cast<size_t>(outputCount));
    for (size_t i = 0; i < output.size(); ++i) {
        // Clamping on each read lets one set of coefficients serve an input shorter than the
        // length it was built for.
        const auto lower = static_cast<size_t>(std::min(lowerIndices[i], last));
        const auto upper = static_cast<size_t>(std::min(upperIndices[i], last));
        output[i] = input[lower] * lowerWeights[i] + input[upper] * upperWeights[i];
    }
    return output;
}

}  // namespace tessaphone::WeightInterpolation
