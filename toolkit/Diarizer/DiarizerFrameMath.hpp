#pragma once

#include <cstdint>
#include <string_view>

/// Frame arithmetic of the timeline, its segments and the error rate. Frame counters are 64-bit
/// and every sum, difference and product of them is checked: an overflow, like a seconds value
/// that is not finite or does not fit a frame count, is a caller error reported as
/// `std::invalid_argument` with a message that names the quantity, never undefined behaviour.
namespace tessaphone::diarizer_frames {

/// a + b and a − b, calling `overflow` (which must throw) when the result does not fit 64 bits.
template <typename Overflow>
int64_t checkedAdd(int64_t a, int64_t b, Overflow overflow) {
    int64_t result;
    if (__builtin_add_overflow(a, b, &result)) overflow();
    return result;
}
template <typename Overflow>
int64_t checkedSubtract(int64_t a, int64_t b, Overflow overflow) {
    int64_t result;
    if (__builtin_sub_overflow(a, b, &result)) overflow();
    return result;
}

int64_t add(int64_t a, int64_t b);
int64_t subtract(int64_t a, int64_t b);
int64_t multiply(int64_t a, int64_t b);

/// `value` as a 64-bit integer; it must be finite and fit. `what` names it in the error.
int64_t toFrameIndex(double value, std::string_view what);

/// `seconds` / `frameDurationSeconds` in 32-bit floats, rounded to the nearest integer with
/// halves away from zero. A quotient that is not finite or does not fit 64 bits is refused.
int64_t roundedFrameCount(float seconds, float frameDurationSeconds, std::string_view what);

}  // namespace tessaphone::diarizer_frames
