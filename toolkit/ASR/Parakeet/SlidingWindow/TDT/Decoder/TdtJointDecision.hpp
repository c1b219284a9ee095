#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaphone {

/// One joint-network step: the best token, its probability and duration class, and the top-K
/// candidates when they were asked for and the model gives them.
struct TdtJointDecision {
    int64_t token = 0;
    float probability = 0;
    /// Index into TdtConfig::durationBins.
    int64_t durationBin = 0;
    std::optional<std::vector<int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

}  // namespace tessaphone
