#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// The token ids of every decoded window of a stream, each with its stream frame (80 ms frames from
/// the start of the stream; −1 where a window gave no frame for a token).
struct SlidingWindowTokenStream {
    std::vector<int64_t> tokens;
    std::vector<int64_t> timestamps;

    /// Takes back the last `count` tokens (and as many timestamps as there are) that the next window
    /// decoded again, and returns them; nothing is taken when `count` is not between 0 and the
    /// number of tokens (both excluded).
    std::vector<int64_t> takeBack(int64_t count);

    /// Appends a window's tokens with their frames: extra frames are dropped, missing ones are −1.
    void append(const std::vector<int64_t>& windowTokens, const std::vector<int64_t>& frames);

    void clear();

    bool operator==(const SlidingWindowTokenStream&) const = default;
};

}  // namespace tessaphone
