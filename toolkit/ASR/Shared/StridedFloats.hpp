#pragma once

#include <cstdint>

#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// Reads a run of a model output's elements as 32-bit floats: `count` elements starting at storage
/// offset `offset` (in elements), `stride` elements apart, into `destination`. Float32 is read
/// straight from storage (one block copy when the run is contiguous), float16 widened exactly,
/// any other element type through the array's element access. The run must lie inside the storage.
void readStridedFloats(const platform::ml::MLMultiArray& array, int64_t offset, int64_t stride, int64_t count,
                       float* destination);

}  // namespace tessaphone
