#pragma once

#include <chrono>
#include <cstdint>

/// Monotonic host time, the stand-in for `mach_absolute_time` (whose timebase
/// is taken as 1/1, so ticks are nanoseconds) and `ProcessInfo.systemUptime`.
/// Read from CLOCK_MONOTONIC: it never jumps with wall-clock changes and, like
/// the macOS clock, does not advance while the machine is suspended.
namespace platform::sys {

/// Nanoseconds since an arbitrary fixed point (boot).
uint64_t monotonicNanoseconds() noexcept;

/// The same clock in seconds.
double monotonicSeconds() noexcept;

/// Seconds since boot, not counting suspended time (`ProcessInfo.systemUptime`).
inline double systemUptime() noexcept {
    return monotonicSeconds();
}

/// Seconds of the steady clock since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace platform::sys
