/*
 * Vector helpers built on the platform DSP routines: unit-length normalization, and a log-sum-exp
 * that shifts by the maximum so it does not overflow.
 */
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dsp/VectorOps.hpp"

namespace tessaphone::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> vector) {
    std::vector<float> result(vector.begin(), vector.end());
    if (result.empty()) return result;
    const float norm = std::sqrt(platform::dsp::dot(vector, vector));
    // The norm is taken from the input span, so the copy can be scaled in place without changing
    // it.
    platform::dsp::scale(result, 1.0f / std::max(norm, 1e-12f), result);
    return result;
}

float logSumExp(std::span<const float> values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    const float largest = platform::dsp::maximum(values);
    std::vector<float> shifted(values.size());
    // Example: values {1000, 1001} become {-1, 0}, whose exponentials sum to about 1.368, so the
    // result is 1001 + ln 1.368 ≈ 1001.31 and exp(1001) is never computed.
    platform::dsp::addScalar(values, -largest, shifted);
    platform::dsp::exponential(shifted, shifted);
    return largest + std::log(platform::dsp::sum(shifted));
}

}  // namespace tessaphone::VDSPOperations
