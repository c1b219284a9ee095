/*
 * Implements the solver's pure functions; none keeps state, so equal arguments give equal results.
 * The synthesizer calls timeSteps for its schedule, featuresLength and tokensIndex to size and
 * align a pass, and noise for the starting point.
 */
#include "toolkit/TTS/VantryTts/VantryTtsSolver.hpp"

#include <cmath>
#include <stdexcept>

#include "toolkit/TTS/Shared/SplitMix64.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"

namespace tessaphone::VantryTtsSolver {

std::vector<double> timeSteps(int64_t numSteps, double tShift) {
    if (numSteps < 1) throw std::invalid_argument("timeSteps needs at least one step");
    std::vector<double> steps;
    steps.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int64_t j = 0; j <= numSteps; ++j) {
        const double u = static_cast<double>(j) / static_cast<double>(numSteps);
        // t = s·u / ((s − 1)·u + 1) maps 0 to 0 and 1 to 1. With s = 0.5 and two steps, the middle
        // time is 0.25 / 0.75 ≈ 0.333 instead of 0.5.
        steps.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return steps;
}

int64_t featuresLength(int64_t promptFrames, int64_t promptTokenCount, int64_t textTokenCount, double speed) {
    if (promptTokenCount < 1) throw std::invalid_argument("featuresLength needs prompt tokens");
    // The prompt's frames per token set the pace: 300 prompt frames over 30 prompt tokens, with 20
    // text tokens at speed 1, give 300 + ceil(200) = 500 frames. The caller is relied on to pass a
    // speed that is finite and above 0.
    const double generated = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                                       static_cast<double>(textTokenCount) / speed);
    return promptFrames + static_cast<int64_t>(generated);
}

std::vector<int64_t> tokensIndex(int64_t tokensCount, int64_t featuresLength) {
    if (tokensCount < 1) throw std::invalid_argument("tokensIndex needs tokens");
    // With 3 tokens and 10 frames, share is 3: frames 0–8 map to tokens 0,0,0,1,1,1,2,2,2 and
    // frame 9 maps to the pad slot 3.
    const int64_t share = featuresLength / tokensCount;
    if (share < 1) throw VantryTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<int64_t> index(static_cast<std::size_t>(featuresLength), tokensCount);
    for (int64_t i = 0; i < tokensCount * share; ++i) index[static_cast<std::size_t>(i)] = i / share;
    return index;
}

std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
    if (x.size() != v.size()) throw std::invalid_argument("anchorEulerUpdate needs x and v of one length");
    std::vector<double> result(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // x1 is the estimate at time 1 and x − tCur·v the estimate at time 0; the next state
        // blends the two at tNext.
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        result[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
    return result;
}

std::vector<float> noise(uint64_t seed, int64_t count) {
    SplitMix64 generator(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed);
    const auto uniform = [&generator] {
        const double u = generator.nextUniform();
        // A zero uniform is replaced by the smallest normal double, so log(u1) stays finite.
        return u == 0.0 ? 0x1p-1022 : u;
    };
    std::vector<float> values(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
    for (auto& value : values) {
        const double u1 = uniform();
        const double u2 = uniform();
        // Only the cosine branch of Box-Muller is used, so each value consumes two uniforms; a
        // negative count gives an empty vector.
        value = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
    }
    return values;
}

}  // namespace tessaphone::VantryTtsSolver
