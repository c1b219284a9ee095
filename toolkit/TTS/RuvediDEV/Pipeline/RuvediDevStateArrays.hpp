#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone::RuvediDevStateArrays {

/// A float32 array of `shape` holding `values` from its start (as many as fit; zeros after them).
std::shared_ptr<platform::ml::MLMultiArray> float32Array(std::vector<int64_t> shape,
                                                         const std::vector<float>& values = {});

/// One window of a stateful prefill: `prefill` takes the window's `conditioning`, the count of its
/// valid rows and the position, and writes the rows into `state`. Returns the position after the
/// window: the model's "new_position", or `position` plus the rows when it reports none.
float prefillWindow(platform::ml::MLModel& prefill, platform::ml::MLState& state,
                    std::shared_ptr<platform::ml::MLMultiArray> conditioning, int64_t validRows, float position);

}  // namespace tessaphone::RuvediDevStateArrays
