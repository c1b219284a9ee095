#pragma once

#include <string>
#include <vector>

#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/ValueInfo.hpp"

/// Numpy slicing (x[begin:end:stride] per dimension, with begin, end and
/// squeeze masks), shared by slice_by_index and slice_update. Internal to the
/// interpreter.
namespace platform::ml::program {

/// One dimension of a slice: `count` elements from `start` in steps of `step`.
struct DimensionSlice {
    int64_t start = 0;
    int64_t step = 1;
    int64_t count = 0;
    bool squeeze = false;
};

/// The slice of every dimension of `shape`; `values` holds begin, end and
/// optionally stride (one entry per dimension each). Empty masks mean all false.
/// Throws the shape error of a bad index or stride.
std::vector<DimensionSlice> sliceDimensions(const Shape& shape, const std::vector<const Tensor*>& values,
                                            const std::vector<bool>& beginMask,
                                            const std::vector<bool>& endMask,
                                            const std::vector<bool>& squeezeMask);

/// The shape of the slice: the counts of the dimensions not squeezed.
Shape slicedShape(const std::vector<DimensionSlice>& slices);

/// Fails unless `info` is an integer vector with one entry per dimension.
void requireSliceIndices(const ValueInfo& info, int64_t rank, const std::string& what);

}  // namespace platform::ml::program
