/*
 * Checks a candidate shape against a multi-array constraint and describes the accepted shapes for
 * error messages. Both methods look at the constraint's own kind first, an enumerated list or
 * per-dimension ranges. When that kind has no data, they fall back to the default shape, and an
 * empty default shape accepts anything.
 */
#include "platform/ml/MLMultiArrayConstraint.hpp"

#include <algorithm>

#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

bool MLMultiArrayConstraint::allowsShape(const std::vector<int64_t>& candidate) const {
    switch (shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::enumerated:
            if (!shapeConstraint.enumeratedShapes.empty()) {
                return std::find(shapeConstraint.enumeratedShapes.begin(),
                                 shapeConstraint.enumeratedShapes.end(),
                                 candidate) != shapeConstraint.enumeratedShapes.end();
            }
            // An enumerated constraint with an empty list falls through to the default-shape check
            // below instead of refusing every shape.
            break;
        case MLMultiArrayShapeConstraintType::range: {
            const auto& ranges = shapeConstraint.sizeRangeForDimension;
            if (!ranges.empty()) {
                // A candidate whose rank differs from the number of ranges is refused without
                // looking at any dimension.
                if (candidate.size() != ranges.size()) return false;
                for (std::size_t k = 0; k < ranges.size(); ++k) {
                    if (!ranges[k].contains(candidate[k])) return false;
                }
                return true;
            }
            break;
        }
        case MLMultiArrayShapeConstraintType::unspecified:
            break;
    }
    // This is reached for unspecified constraints and for enumerated or range constraints without
    // data.
    return shape.empty() || candidate == shape;
}

// This picks its case in the same order as allowsShape, so the message describes the rule that was
// actually applied.
std::string MLMultiArrayConstraint::allowedShapesDescription() const {
    if (shapeConstraint.type == MLMultiArrayShapeConstraintType::enumerated &&
        !shapeConstraint.enumeratedShapes.empty()) {
        std::string text = "one of ";
        for (std::size_t i = 0; i < shapeConstraint.enumeratedShapes.size(); ++i) {
            if (i > 0) text += ", ";
            text += formatShape(shapeConstraint.enumeratedShapes[i]);
        }
        return text;
    }
    if (shapeConstraint.type == MLMultiArrayShapeConstraintType::range &&
        !shapeConstraint.sizeRangeForDimension.empty()) {
        std::string text = "[";
        for (std::size_t k = 0; k < shapeConstraint.sizeRangeForDimension.size(); ++k) {
            const MLSizeRange& range = shapeConstraint.sizeRangeForDimension[k];
            if (k > 0) text += ", ";
            // A range with location 1 and length 448 prints "1...448", a single size 3 prints "3",
            // and an unbounded range from 1 prints "1...".
            text += std::to_string(range.lowerBound());
            if (range.isUnbounded()) {
                text += "...";
            } else if (range.upperBound() != range.lowerBound()) {
                text += "..." + std::to_string(range.upperBound());
            }
        }
        return text + "]";
    }
    return shape.empty() ? "any shape" : formatShape(shape);
}

}  // namespace platform::ml
