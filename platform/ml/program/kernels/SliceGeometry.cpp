/*
 * Turns numpy-style begin, end and stride indices and masks into a start, step and count for each
 * dimension. It also checks the types and lengths of the index inputs during shape inference. When
 * a kernel is built, SliceIndexing records the input positions of begin, end and the optional
 * stride, together with the three masks. check and valuesKnown run during inference. Both public
 * slices overloads gather the index tensors in begin, end, stride order and pass them to
 * sliceDimensions, which applies sliceDimension to each dimension. slicedShape then drops squeezed
 * dimensions to give the output shape.
 */
#include "platform/ml/program/kernels/SliceGeometry.hpp"

#include <algorithm>

#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

/// Bound on slice strides so that index arithmetic cannot overflow.
constexpr int64_t kLargestStride = int64_t{1} << 40;

/// Python's x[begin:end:stride] on a dimension of `size`, with the masks.
DimensionSlice sliceDimension(int64_t size, int64_t begin, int64_t end, int64_t stride, bool beginMask,
                              bool endMask, bool squeeze) {
    // A squeezed dimension keeps one element. Begin wraps once from the end and must then lie in
    // [0, size); end, stride and both masks are ignored. For size 4, begin -1 gives index 3 and
    // begin 4 fails.
    if (squeeze) {
        int64_t index = begin < 0 ? begin + size : begin;
        if (index < 0 || index >= size)
            shapeError("squeezed index " + std::to_string(begin) + " is out of range");
        return DimensionSlice{index, 1, 1, true};
    }
    if (stride == 0) shapeError("slice stride must not be zero");
    if (stride < -kLargestStride || stride > kLargestStride) shapeError("slice stride is too large");
    DimensionSlice slice;
    slice.step = stride;
    // Forward slice: after wrapping, begin and end are clamped into [0, size], and count is the
    // number of stride steps from begin that stay below end. For size 5, begin 1, end -1 and
    // stride 2, e becomes 4 and count is ceil(3 / 2) = 2, which picks elements 1 and 3.
    if (stride > 0) {
        int64_t b = beginMask ? 0 : (begin < 0 ? begin + size : begin);
        int64_t e = endMask ? size : (end < 0 ? end + size : end);
        b = std::clamp<int64_t>(b, 0, size);
        e = std::clamp<int64_t>(e, 0, size);
        slice.start = b;
        slice.count = e > b ? ceilDivide(e - b, stride) : 0;
    } else {
        // Backward slice: clamping uses [-1, size - 1], so e = -1 means the walk runs through
        // element 0. Only the end mask can reach that, because an unmasked end of -1 wraps to size
        // - 1, as in Python.
        int64_t b = beginMask ? size - 1 : (begin < 0 ? begin + size : begin);
        int64_t e = endMask ? -1 : (end < 0 ? end + size : end);
        b = std::clamp<int64_t>(b, -1, size - 1);
        e = std::clamp<int64_t>(e, -1, size - 1);
        slice.start = b;
        // For size 5, begin -1, end 0 and stride -2, b is 4 and e is 0, so count is ceil(4 / 2) =
        // 2, which picks elements 4 and 2.
        slice.count = b > e ? ceilDivide(b - e, -stride) : 0;
    }
    return slice;
}

// An empty mask reads as all false. A non-empty one must already cover d, which
// SliceIndexing::check ensures for kernel masks.
bool flag(const std::vector<bool>& mask, size_t d) {
    return !mask.empty() && mask[d];
}

}  // namespace

std::vector<DimensionSlice> sliceDimensions(const Shape& shape, const std::vector<const Tensor*>& values,
                                            const SliceMasks& masks) {
    const auto begin = toInt64(*values[0]);
    const auto end = toInt64(*values[1]);
    // Without a third value, every stride is 1.
    const auto stride = values.size() > 2 ? toInt64(*values[2]) : std::vector<int64_t>(shape.size(), 1);
    // Each index vector must have exactly the rank of shape. A mismatch throws before any
    // dimension is sliced.
    if (begin.size() != shape.size() || end.size() != shape.size() || stride.size() != shape.size())
        shapeError("begin, end and stride need one entry per dimension");
    std::vector<DimensionSlice> result;
    for (size_t d = 0; d < shape.size(); ++d)
        result.push_back(sliceDimension(shape[d], begin[d], end[d], stride[d], flag(masks.begin, d),
                                        flag(masks.end, d), flag(masks.squeeze, d)));
    return result;
}

Shape slicedShape(const std::vector<DimensionSlice>& slices) {
    Shape shape;
    for (const auto& slice : slices)
        if (!slice.squeeze) shape.push_back(slice.count);
    return shape;
}

void requireSliceIndices(const ValueInfo& info, int64_t rank, const std::string& what) {
    if (!isInteger(info.dataType)) shapeError(what + " must hold integers");
    // A rank-1 vector is required whenever its rank is known. Its length is compared with rank
    // only when both are non-negative, so unknown extents pass here.
    if (info.rankKnown && (info.rank() != 1 || (info.shape[0] >= 0 && rank >= 0 && info.shape[0] != rank)))
        shapeError(what + " needs one entry per dimension");
}

// Begin, end and stride are declared in that order, and the positions the builder returns are kept
// to index the kernel's input lists later. Masks that are not given default to empty, which reads
// as all false.
SliceIndexing::SliceIndexing(KernelBuilder& builder)
    : begin_(builder.input("begin")),
      end_(builder.input("end")),
      stride_(builder.optionalInput("stride")),
      masks_{builder.boolsParameter("begin_mask", std::vector<bool>{}),
             builder.boolsParameter("end_mask", std::vector<bool>{}),
             builder.boolsParameter("squeeze_mask", std::vector<bool>{})} {}

void SliceIndexing::check(std::span<const ValueInfo> inputs, int64_t rank) const {
    requireSliceIndices(inputs[static_cast<size_t>(begin_)], rank, "begin");
    requireSliceIndices(inputs[static_cast<size_t>(end_)], rank, "end");
    // A negative stride_ means the optional stride input was not given.
    if (stride_ >= 0) requireSliceIndices(inputs[static_cast<size_t>(stride_)], rank, "stride");
    // Each mask must be empty or match the rank exactly. This lets flag and squeezes index it by
    // dimension.
    for (const auto* mask : {&masks_.begin, &masks_.end, &masks_.squeeze})
        if (!mask->empty() && static_cast<int64_t>(mask->size()) != rank)
            shapeError("masks need one entry per dimension");
}

// With no stride input, only begin and end need known values.
bool SliceIndexing::valuesKnown(std::span<const ValueInfo> inputs) const {
    return inputs[static_cast<size_t>(begin_)].hasValue() && inputs[static_cast<size_t>(end_)].hasValue() &&
           (stride_ < 0 || inputs[static_cast<size_t>(stride_)].hasValue());
}

std::vector<DimensionSlice> SliceIndexing::slices(const Shape& shape, std::span<const ValueInfo> inputs) const {
    // Load-time values are collected in begin, end, stride order, the layout sliceDimensions
    // expects.
    std::vector<const Tensor*> values{&inputs[static_cast<size_t>(begin_)].value,
                                      &inputs[static_cast<size_t>(end_)].value};
    if (stride_ >= 0) values.push_back(&inputs[static_cast<size_t>(stride_)].value);
    return slices(shape, values);
}

std::vector<DimensionSlice> SliceIndexing::slices(const Shape& shape, std::span<const Tensor* const> inputs) const {
    // The same collection is made from a call's tensors, so inference and execution slice through
    // one path.
    std::vector<const Tensor*> values{inputs[static_cast<size_t>(begin_)], inputs[static_cast<size_t>(end_)]};
    if (stride_ >= 0) values.push_back(inputs[static_cast<size_t>(stride_)]);
    return slices(shape, values);
}

std::vector<DimensionSlice> SliceIndexing::slices(const Shape& shape, const std::vector<const Tensor*>& values) const {
    return sliceDimensions(shape, values, masks_);
}

}  // namespace platform::ml::program
