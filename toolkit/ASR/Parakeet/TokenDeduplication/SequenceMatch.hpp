#pragma once

#include <cstdint>

namespace tessaphone {

/// One agreement between a left (previous) and a right (current) sequence:
/// `length` consecutive elements from `leftStartIndex` on the left agree with
/// as many from `rightStartIndex` on the right.
struct SequenceMatch {
    int64_t leftStartIndex = 0;
    int64_t rightStartIndex = 0;
    int64_t length = 0;

    bool operator==(const SequenceMatch&) const = default;
};

}  // namespace tessaphone
