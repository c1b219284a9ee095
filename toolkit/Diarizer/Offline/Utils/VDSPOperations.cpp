#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/VectorOps.hpp"

namespace tessaphone::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> vector) {
    std::vector<float> result(vector.begin(), vector.end());
    if (result.empty()) return result;
    const float norm = std::sqrt(platform::dsp::dot(vector, vector));
    platform::dsp::scale(result, 1.0f / std::max(norm, 1e-12f), result);
    return result;
}

}  // namespace tessaphone::VDSPOperations
