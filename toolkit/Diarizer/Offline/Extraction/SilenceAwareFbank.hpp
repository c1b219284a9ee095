#pragma once

#include <cstdint>
#include <span>
#include <vector>

/// Which frames of a window's filter-bank analysis cover nothing but exact zeros (zero padding or
/// digital silence). The frame grid is fixed: frame i covers samples [160 i, 160 i + 400) of the
/// window (25 ms every 10 ms at 16 kHz), whatever the configured rate.
namespace tessaphone::SilenceAwareFbank {

inline constexpr int64_t frameHop = 160;
inline constexpr int64_t frameLength = 400;

/// `frameCount` flags, true for a silent frame; a frame starting at or past the end of the samples
/// is silent. A NaN sample counts as signal.
std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount);

}  // namespace tessaphone::SilenceAwareFbank
