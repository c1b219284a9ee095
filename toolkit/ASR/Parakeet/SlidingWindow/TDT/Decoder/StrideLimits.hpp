#pragma once

#include <cstdint>
#include <limits>

namespace tessaphone {

/// Whether a count or stride fits the 32-bit signed integers of the vector copy routines.
inline bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace tessaphone
