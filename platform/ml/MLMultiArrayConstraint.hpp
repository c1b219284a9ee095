#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArrayDataType.hpp"
#include "platform/ml/MLMultiArrayShapeConstraint.hpp"

/// The element type and shapes a multi-array feature of a model takes or gives.
///
/// `shape` is the default (or only) shape; it is empty when the model does not fix it (for example an
/// output whose size follows a flexible input). `shapeConstraint` lists the other accepted shapes.
namespace platform::ml {

struct MLMultiArrayConstraint {
    std::vector<int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;

    /// Whether an array of `candidate` shape satisfies the constraint: any shape when `shape` is empty
    /// and no constraint is given; else one of the enumerated shapes, or the ranges dimension by
    /// dimension, or exactly `shape`.
    bool allowsShape(const std::vector<int64_t>& candidate) const;

    /// The accepted shapes as text for messages: "[1, 10]", "one of [1, 3], [1, 5]",
    /// "[1, 1...448]" (ranges; "..." alone for unbounded), "any shape".
    std::string allowedShapesDescription() const;

    bool operator==(const MLMultiArrayConstraint&) const = default;
};

}  // namespace platform::ml
