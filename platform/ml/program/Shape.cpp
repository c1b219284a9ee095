/*
 * Computes the element count of a shape with a limit and an overflow check, tests whether every
 * size is known, formats a shape as text and derives row-major strides.
 */
#include "platform/ml/program/Shape.hpp"

namespace platform::ml::program {

std::optional<int64_t> elementCount(std::span<const int64_t> shape, int64_t limit) {
    int64_t count = 1;
    bool zero = false;
    for (int64_t size : shape) {
        // All sizes are checked before a zero can return early, so [0, -1] gives nothing rather
        // than 0.
        if (size < 0 || size > limit) return std::nullopt;
        if (size == 0) zero = true;
    }
    if (zero) return 0;
    for (int64_t size : shape) {
        // The overflow test divides instead of multiplying. With limit 100 and sizes [10, 11]: 10
        // > 100 / 11 = 9, so nothing is returned. `size` cannot be zero here, because zero sizes
        // have already returned.
        if (count > limit / size) return std::nullopt;
        count *= size;
    }
    return count;
}

bool isFullyKnown(std::span<const int64_t> shape) {
    for (int64_t size : shape)
        if (size < 0) return false;
    return true;
}

std::string shapeText(std::span<const int64_t> shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
    }
    return text + "]";
}

// The strides are built from the last dimension back: [2, 3, 4] gives [12, 4, 1].
Shape rowMajorStrides(std::span<const int64_t> shape) {
    Shape strides(shape.size(), 1);
    int64_t stride = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    return strides;
}

}  // namespace platform::ml::program
