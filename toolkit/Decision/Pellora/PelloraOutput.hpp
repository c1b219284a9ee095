#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaphone {

/// The option scorer's answer, checked and normalised: the choice rests on a softmax (in double
/// precision) over the live logits alone; the model's own probabilities are checked and reported.
struct PelloraOutput {
    int64_t selectedIndex = 0;
    std::vector<float> logits;
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;

    /// Throws PelloraError invalidOutput: "Unexpected output size", "Model outputs contain a nonfinite
    /// value", "Probabilities must be between zero and one", "Padded options received probability mass".
    PelloraOutput(std::span<const float> logits, std::span<const float> rawProbabilities, int64_t optionCount);
};

}  // namespace tessaphone
