#pragma once

#include <algorithm>
#include <cstdint>

namespace tessaphone {

/// Cuts `count` samples into windows of at most `windowSamples` that start `advance` samples apart
/// (`advance` below `windowSamples`, so consecutive windows overlap) and calls `window(start, end)`
/// for each in order, up to and including the first that reaches the end. Nothing for no samples.
template <class Window>
void forEachOverlappingWindow(int64_t count, int64_t windowSamples, int64_t advance, Window&& window) {
    for (int64_t start = 0; start < count; start += advance) {
        const int64_t end = std::min(start + windowSamples, count);
        window(start, end);
        if (start + windowSamples >= count) break;
    }
}

}  // namespace tessaphone
