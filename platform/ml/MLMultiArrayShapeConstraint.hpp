#pragma once

#include <cstdint>
#include <vector>

#include "platform/ml/MLSizeRange.hpp"

/// Which shapes a flexible multi-array feature accepts besides its default shape: any of a list of
/// shapes (`enumerated`), any shape whose dimensions lie in per-dimension ranges (`range`), or
/// only the default shape (`unspecified`).
namespace platform::ml {

enum class MLMultiArrayShapeConstraintType { unspecified, enumerated, range };

struct MLMultiArrayShapeConstraint {
    MLMultiArrayShapeConstraintType type = MLMultiArrayShapeConstraintType::unspecified;
    /// For `enumerated`: the accepted shapes.
    std::vector<std::vector<int64_t>> enumeratedShapes;
    /// For `range`: one range per dimension.
    std::vector<MLSizeRange> sizeRangeForDimension;

    bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

}  // namespace platform::ml
