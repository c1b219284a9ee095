#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// The pure pieces of the VantryTTS flow-matching integration: the shifted time schedule, the
/// frame count of a pass, the token each frame is aligned to, the anchor Euler step and the
/// seeded initial noise. Deterministic: the same seed, tokens and prompt give the same features.
namespace VantryTtsSolver {

/// numSteps + 1 times from 0 to 1, crowded towards 0 by a shift below 1.
std::vector<double> timeSteps(int64_t numSteps, double tShift);
/// promptFrames + ceil(promptFrames / promptTokenCount × textTokenCount / speed).
int64_t featuresLength(int64_t promptFrames, int64_t promptTokenCount, int64_t textTokenCount, double speed);
/// Equal frame shares per token, the remainder on the pad slot (index tokensCount). Throws
/// VantryTtsError::degenerateDuration when there are more tokens than frames.
std::vector<int64_t> tokensIndex(int64_t tokensCount, int64_t featuresLength);
/// x moved along the straight path of velocity v from tCur to tNext (to time 1 on the last step).
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);
/// `count` standard normal values from the seed (0 stands for 0xDEADBEEFCAFEBABE): SplitMix64
/// uniforms, two per value through Box-Muller.
std::vector<float> noise(uint64_t seed, int64_t count);

}  // namespace VantryTtsSolver

}  // namespace tessaphone
