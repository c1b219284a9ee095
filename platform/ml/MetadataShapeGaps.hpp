#pragma once

#include <set>
#include <string>

/// What a bundle's metadata.json leaves open about the shapes of its inputs, so that the program's own
/// flexible-shape information can fill it in (FlexibleShapeInformation.hpp).
namespace platform::ml {

struct MetadataShapeGaps {
    /// Inputs marked flexible (`hasShapeFlexibility`) without a readable `enumeratedShapes` or
    /// `shapeRange`.
    std::set<std::string> withoutShapeConstraint;
    /// Inputs without a `shape` entry.
    std::set<std::string> withoutDefaultShape;

    bool operator==(const MetadataShapeGaps&) const = default;
};

}  // namespace platform::ml
