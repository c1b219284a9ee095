#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// Shapes of tensors: one size per dimension, row-major. In declared types a
/// dimension may be unknown (`?` in the text), held as `kUnknownDimension`; the
/// shape of an actual tensor never holds it. Rank 0 (an empty shape) is a scalar
/// with one element; a zero size is legal and gives an empty tensor.
namespace platform::ml::program {

using Shape = std::vector<int64_t>;

inline constexpr int64_t kUnknownDimension = -1;

/// The product of the sizes, or nothing when a size is unknown or negative or the
/// product exceeds `limit`. A zero size gives 0 whatever the other sizes (sizes
/// are still checked against the limit one by one).
std::optional<int64_t> elementCount(std::span<const int64_t> shape, int64_t limit = INT64_MAX);

bool isFullyKnown(std::span<const int64_t> shape);

/// "[1, ?, 3]".
std::string shapeText(std::span<const int64_t> shape);

/// Row-major strides in elements.
Shape rowMajorStrides(std::span<const int64_t> shape);

}  // namespace platform::ml::program
