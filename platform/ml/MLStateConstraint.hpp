#pragma once

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArrayDataType.hpp"

/// The buffer a model state holds: its shape and element type (float16 for converted models).
namespace platform::ml {

struct MLStateConstraint {
    std::vector<int64_t> bufferShape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;

    bool operator==(const MLStateConstraint&) const = default;
};

}  // namespace platform::ml
