#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace vesk {

/// Classifies the 16 kHz samples of one recording, in slices of 160 samples
/// (10 ms) cut from the start of each chunk, as loud or quiet against an
/// adaptive noise floor: a slice is loud when its RMS level reaches
/// max(4 × floor, 0.003), the floor being the lowest level above 1e-5 seen so
/// far. Not synchronised; the recorder touches it under its own lock.
struct QuietTracker {
    /// Seconds of quiet since the last loud slice.
    double trailingQuiet = 0;
    /// Loud slices since the tracker was created.
    int64_t loudSlices = 0;
    /// The noise floor.
    float background = std::numeric_limits<float>::max();

    void add(const float* samples, size_t count);
};

}  // namespace vesk
