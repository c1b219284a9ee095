#include <gtest/gtest.h>

#include "platform/sys/HostTime.hpp"

namespace platform::sys {
namespace {

TEST(HostTimeTest, TicksAreMonotonicNanosecondsAndAgreeWithSeconds) {
    const uint64_t first = monotonicNanoseconds();
    const double seconds = monotonicSeconds();
    const uint64_t last = monotonicNanoseconds();
    EXPECT_GT(first, 0u);
    EXPECT_LE(first, last);
    // The seconds reading was taken between the two tick readings.
    EXPECT_GE(seconds, static_cast<double>(first) * 1e-9 - 1e-6);
    EXPECT_LE(seconds, static_cast<double>(last) * 1e-9 + 1e-6);
    EXPECT_GE(systemUptime(), seconds);
}

}  // namespace
}  // namespace platform::sys
