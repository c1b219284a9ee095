#pragma once

#include <span>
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

/// The begin, end and squeeze masks of a slice (one entry per dimension); an empty
/// mask means all false.
struct SliceMasks {
    std::vector<bool> begin;
    std::vector<bool> end;
    std::vector<bool> squeeze;
};

/// The slice of every dimension of `shape`; `values` holds begin, end and
/// optionally stride (one entry per dimension each).
/// Throws the shape error of a bad index or stride.
std::vector<DimensionSlice> sliceDimensions(const Shape& shape, const std::vector<const Tensor*>& values,
                                            const SliceMasks& masks);

/// The shape of the slice: the counts of the dimensions not squeezed.
Shape slicedShape(const std::vector<DimensionSlice>& slices);

/// Fails unless `info` is an integer vector with one entry per dimension.
void requireSliceIndices(const ValueInfo& info, int64_t rank, const std::string& what);

class KernelBuilder;

/// The begin, end and optional stride inputs of a numpy slice and its masks, as a kernel holds them.
class SliceIndexing {
public:
    /// Declares the begin, end and stride inputs (after the kernel's own inputs before them) and
    /// reads the masks.
    explicit SliceIndexing(KernelBuilder& builder);

    /// Checks begin, end, stride and the masks against a value of `rank` dimensions.
    void check(std::span<const ValueInfo> inputs, int64_t rank) const;
    /// Whether begin, end and stride are known at load.
    bool valuesKnown(std::span<const ValueInfo> inputs) const;
    /// Whether dimension `d` is squeezed out.
    bool squeezes(int64_t d) const {
        return !masks_.squeeze.empty() && masks_.squeeze[static_cast<size_t>(d)];
    }
    /// The slice of every dimension of `shape`, from the known values or a call's inputs.
    std::vector<DimensionSlice> slices(const Shape& shape, std::span<const ValueInfo> inputs) const;
    std::vector<DimensionSlice> slices(const Shape& shape, std::span<const Tensor* const> inputs) const;

private:
    std::vector<DimensionSlice> slices(const Shape& shape, const std::vector<const Tensor*>& values) const;

    int begin_;
    int end_;
    int stride_;
    SliceMasks masks_;
};

}  // namespace platform::ml::program
