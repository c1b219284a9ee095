/*
 * Checks the model's 32-slot outputs and reduces them to the live options. Size, finiteness, the
 * probability range and zero mass on padded slots are checked in that order. Only the first
 * optionCount logits then go through a max-shifted softmax in double precision, and the option
 * with the largest result is chosen; the model's own probabilities are kept only as reported
 * values.
 */
#include "toolkit/Decision/Pellora/PelloraOutput.hpp"

#include <algorithm>
#include <cmath>

#include "toolkit/Decision/Pellora/PelloraError.hpp"
#include "toolkit/Decision/Pellora/PelloraManager.hpp"

namespace tessaphone {

PelloraOutput::PelloraOutput(std::span<const float> allLogits, std::span<const float> allProbabilities,
                             int64_t optionCount) {
    constexpr int64_t slots = PelloraManager::maximumOptions;
    if (optionCount < 2 || optionCount > slots || static_cast<int64_t>(allLogits.size()) != slots ||
        static_cast<int64_t>(allProbabilities.size()) != slots) {
        throw PelloraError::invalidOutput("Unexpected output size");
    }
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) ||
        !std::all_of(allProbabilities.begin(), allProbabilities.end(), finite)) {
        throw PelloraError::invalidOutput("Model outputs contain a nonfinite value");
    }
    // The range check covers all 32 slots, padded ones included.
    if (!std::all_of(allProbabilities.begin(), allProbabilities.end(), [](float p) { return p >= 0 && p <= 1; }))
        throw PelloraError::invalidOutput("Probabilities must be between zero and one");
    const auto count = static_cast<size_t>(optionCount);
    // Every slot from optionCount up must be exactly 0; with 3 options, that is slots 3 through
    // 31.
    if (!std::all_of(allProbabilities.begin() + static_cast<std::ptrdiff_t>(count), allProbabilities.end(),
                     [](float p) { return p == 0.0f; })) {
        throw PelloraError::invalidOutput("Padded options received probability mass");
    }

    logits.assign(allLogits.begin(), allLogits.begin() + static_cast<std::ptrdiff_t>(count));
    rawProbabilities.assign(allProbabilities.begin(), allProbabilities.begin() + static_cast<std::ptrdiff_t>(count));
    // Subtracting the largest logit keeps every exponential at most 1, so none can overflow, and
    // the sum is at least 1. Example: logits 1000 and 998 give exp(0) = 1 and exp(-2) ≈ 0.135, so
    // the probabilities are about 0.881 and 0.119.
    const double maximum = static_cast<double>(*std::max_element(logits.begin(), logits.end()));
    std::vector<double> exponentials(count);
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        exponentials[i] = std::exp(static_cast<double>(logits[i]) - maximum);
        sum += exponentials[i];
    }
    probabilities.resize(count);
    for (size_t i = 0; i < count; ++i)
        probabilities[i] = static_cast<float>(exponentials[i] / sum);
    // max_element returns the first largest value, so ties go to the lowest index.
    selectedIndex = std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin();
}

}  // namespace tessaphone
