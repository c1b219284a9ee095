#pragma once

#include <cstdint>
#include <span>
#include <vector>

/// Resampling of a per-frame weight curve from the segmentation's frame count to the count the
/// embedding model takes: linear interpolation with half-sample alignment.
namespace tessaphone::WeightInterpolation {

struct InterpolationCoefficients {
    std::vector<int64_t> lowerIndices;
    std::vector<int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    /// The largest input index any position reads.
    int64_t maxIndex = 0;
    int64_t outputCount = 0;

    /// Output i samples the input at x = (i + 0.5) / (m / n) - 0.5 (the scale in 32-bit floats),
    /// limited to [0, n - 1]. Lengths below 1 are taken as 1 (callers never pass them).
    InterpolationCoefficients(int64_t inputLength, int64_t outputLength);

    /// `outputCount` values; an empty input gives an empty list. Input positions past the end of a
    /// shorter input read its last value.
    std::vector<float> interpolate(std::span<const float> input) const;
};

}  // namespace tessaphone::WeightInterpolation
