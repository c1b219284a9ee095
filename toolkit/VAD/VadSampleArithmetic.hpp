#pragma once

#include <cstdint>

/// Sample counts of the voice-activity detector derived from seconds, and the sums built from them.
///
/// The segmentation settings are plain fields that callers may assign after construction, so a
/// duration may be NaN, infinite or far too large by the time it is converted. Every conversion
/// therefore saturates instead of overflowing: NaN gives 0, anything beyond the signed 64-bit range
/// gives the nearest limit, and everything else is truncated toward zero. The sums and differences
/// of sample counts saturate the same way.
namespace tessaphone::VadSampleArithmetic {

/// seconds × rate, truncated toward zero, saturated.
int64_t samples(double seconds, double rate = 16000.0) noexcept;

int64_t add(int64_t a, int64_t b) noexcept;
int64_t subtract(int64_t a, int64_t b) noexcept;

}  // namespace tessaphone::VadSampleArithmetic
