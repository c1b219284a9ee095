#pragma once

#include <cstdint>
#include <limits>

/// The sizes one dimension of a flexible model input accepts, as the platform's range: the smallest
/// size (`location`) and the number of sizes from there (`length`), so the largest accepted size is
/// location + length - 1. An unbounded range has `length` == MLSizeRange::unbounded; use upperBound()
/// rather than computing with such a length.
namespace platform::ml {

struct MLSizeRange {
    static constexpr int64_t unbounded = std::numeric_limits<int64_t>::max();

    int64_t location = 0;
    int64_t length = 0;

    /// The inclusive range [lower, upper]; upper < 0 means unbounded.
    static MLSizeRange fromBounds(int64_t lower, int64_t upper) {
        return upper < 0 ? MLSizeRange{lower, unbounded} : MLSizeRange{lower, upper - lower + 1};
    }

    int64_t lowerBound() const { return location; }
    /// The largest accepted size (inclusive); std::numeric_limits<int64_t>::max() when unbounded.
    int64_t upperBound() const { return isUnbounded() ? unbounded : location + length - 1; }
    bool isUnbounded() const { return length == unbounded; }
    bool contains(int64_t size) const { return size >= lowerBound() && size <= upperBound(); }

    bool operator==(const MLSizeRange&) const = default;
};

}  // namespace platform::ml
