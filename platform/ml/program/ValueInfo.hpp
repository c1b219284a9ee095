#pragma once

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/Tensor.hpp"

/// What is known about a value while a function is planned (element type, shape
/// with possibly unknown sizes, the value itself for constants) or, at run time,
/// everything about it. Kernels infer their outputs' infos from their inputs'
/// with the same code in both situations.
namespace platform::ml::program {

struct ValueInfo {
    DataType dataType = DataType::float32;
    Shape shape;            ///< sizes; kUnknownDimension where not known
    bool rankKnown = true;  ///< false when not even the rank is known (shape then empty)
    Tensor value;           ///< valid when the value is known

    static ValueInfo of(const Tensor& tensor) {
        return ValueInfo{tensor.dataType(), tensor.shape(), true, tensor};
    }
    static ValueInfo unknownRank(DataType dataType) { return ValueInfo{dataType, {}, false, {}}; }

    bool hasValue() const { return value.valid(); }
    bool hasFixedShape() const { return rankKnown && isFullyKnown(shape); }
    int64_t rank() const { return static_cast<int64_t>(shape.size()); }
};

}  // namespace platform::ml::program
