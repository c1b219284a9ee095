#include <cstdint>
#include <gtest/gtest.h>

#include "platform/sys/ByteCount.hpp"

namespace platform::sys {
namespace {

TEST(ByteCountTest, FormatsMemorySizesAsByteCountFormatterDoes) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {512, "512 bytes"},
        {1000, "1,000 bytes"},
        {1023, "1,023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},         // 1.5 -> 2 (half to even)
        {2560, "2 KB"},         // 2.5 -> 2 (half to even)
        {3584, "4 KB"},         // 3.5 -> 4
        {1048575, "1,024 KB"},  // stays in KB although it rounds to 1024
        {1048576, "1 MB"},
        {1572864, "1.5 MB"},
        {1101004, "1 MB"},    // 1.0499... -> 1.0, trailing zero dropped
        {1205862, "1.1 MB"},  // 1.1499...
        {1310720, "1.2 MB"},  // 1.25 -> 1.2 (half to even)
        {1835008, "1.8 MB"},  // 1.75 -> 1.8
        {1073741823, "1,024 MB"},
        {1073741824, "1 GB"},
        {8000000000, "7.45 GB"},
        {17179869184, "16 GB"},
        {25769803776, "24 GB"},
        {1610612736, "1.5 GB"},
        {1207959552, "1.12 GB"},  // 1.125 -> 1.12 (half to even)
        {1218445312, "1.13 GB"},  // 1.1347...
        {1099511627776, "1 TB"},
        {1125899906842624, "1 PB"},
        {1152921504606846976, "1 EB"},
        {UINT64_MAX, "16 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatMemoryByteCount(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace platform::sys
