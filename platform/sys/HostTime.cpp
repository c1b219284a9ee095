/*
 * Reads CLOCK_MONOTONIC and returns it either as whole nanoseconds or as double seconds. Each call
 * reads the clock separately.
 */
#include "platform/sys/HostTime.hpp"

#include <time.h>

namespace platform::sys {

uint64_t monotonicNanoseconds() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock id
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

double monotonicSeconds() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace platform::sys
