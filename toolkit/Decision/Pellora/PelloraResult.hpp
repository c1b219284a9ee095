#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaphone {

/// Which option fits the context, and how strongly.
struct PelloraResult {
    /// The chosen option's position in the caller's list.
    int64_t selectedIndex = 0;
    /// The chosen option exactly as passed.
    std::string selectedOption;
    /// Softmax of the live logits, one per option.
    std::vector<float> probabilities;
    /// The model's own probabilities of the real options.
    std::vector<float> rawProbabilities;
    /// The model's logits of the real options.
    std::vector<float> logits;
    /// The context had more than 224 bytes.
    bool contextWasTruncated = false;
    /// The options that had more than 96 bytes.
    std::vector<int64_t> truncatedOptionIndices;
};

}  // namespace tessaphone
