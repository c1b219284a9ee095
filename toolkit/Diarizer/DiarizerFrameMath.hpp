#pragma once

#include <cstdint>
#include <string_view>

/// Frame arithmetic of the timeline, its segments and the error rate. Frame counters are 64-bit
/// and every sum, difference and product of them is checked: an overflow, like a seconds value
/// that is not finite or does not fit a frame count, is a caller error reported as
/// `std::invalid_argument` with a message that names the quantity, never undefined behaviour.
namespace tessaphone::diarizer_frames {

int64_t add(int64_t a, int64_t b);
int64_t subtract(int64_t a, int64_t b);
int64_t multiply(int64_t a, int64_t b);

/// `value` as a 64-bit integer; it must be finite and fit. `what` names it in the error.
int64_t toFrameIndex(double value, std::string_view what);

/// `seconds` / `frameDurationSeconds` in 32-bit floats, rounded to the nearest integer with
/// halves away from zero. A quotient that is not finite or does not fit 64 bits is refused.
int64_t roundedFrameCount(float seconds, float frameDurationSeconds, std::string_view what);

}  // namespace tessaphone::diarizer_frames
