#pragma once

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArrayShapeConstraint.hpp"

/// What a program itself says about the shapes one of its inputs accepts (the function's
/// `FlexibleShapeInformation` attribute, FlexibleShapeInformation.hpp): a default shape and the
/// accepted shapes (enumerated or per-dimension ranges). Either part may be missing (empty shape,
/// `unspecified` constraint).
namespace platform::ml {

struct FlexibleInputShape {
    std::vector<int64_t> defaultShape;
    MLMultiArrayShapeConstraint constraint;

    bool operator==(const FlexibleInputShape&) const = default;
};

}  // namespace platform::ml
