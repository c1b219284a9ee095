// slice_by_index (numpy slicing), slice_by_size, gather and gather_along_axis.
#include <algorithm>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/SliceGeometry.hpp"

namespace platform::ml::program {

namespace {

/// Copies the slices of x into `output` (whose shape drops the squeezed dimensions).
void copySlices(const Tensor& x, const std::vector<DimensionSlice>& slices, Tensor& output) {
    // Each DimensionSlice becomes an element offset and step in x's row-major layout. base sums
    // start * stride over the dimensions, and each output step is the slice step times the stride,
    // so one strided walk covers every dimension. Squeezed dimensions enter with count 1, which
    // keeps the element count equal to the output's. For x of shape [4, 6] sliced [1:4:2, ::-1],
    // strides are [6, 1], base is 6 + 5 = 11 and steps are [12, -1].
    const Shape strides = rowMajorStrides(x.shape());
    Shape shape;
    std::vector<int64_t> steps;
    int64_t base = 0;
    for (size_t d = 0; d < slices.size(); ++d) {
        base += slices[d].start * strides[d];
        // Any empty dimension means an empty output, so nothing is copied.
        if (slices[d].count == 0) return;
        shape.push_back(slices[d].count);
        steps.push_back(slices[d].step * strides[d]);
    }
    stridedCopy(x.rawData(), base, shape, steps, output.mutableRawData(), elementSize(x.dataType()));
}

class SliceByIndexKernel final : public Kernel {
public:
    explicit SliceByIndexKernel(SliceIndexing indexing) : indexing_(std::move(indexing)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        elementSize(x.dataType);
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        const int64_t rank = x.rank();
        indexing_.check(inputs, rank);
        // Without a fixed input shape or known begin, end and stride, only the output rank is
        // known: one unknown extent for each dimension that is not squeezed.
        if (!x.hasFixedShape() || !indexing_.valuesKnown(inputs)) {
            Shape shape;
            for (int64_t d = 0; d < rank; ++d)
                if (!indexing_.squeezes(d)) shape.push_back(kUnknownDimension);
            outputs[0] = ValueInfo{x.dataType, shape, true, {}};
            return;
        }
        // When everything is known at load, the exact shape comes from the same slices that
        // compute uses.
        outputs[0] = ValueInfo{x.dataType, slicedShape(indexing_.slices(x.shape, inputs)), true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        // Slices are recomputed from each call's tensors, so begin, end and stride are taken from
        // that call.
        copySlices(x, indexing_.slices(x.shape(), call.inputs), call.outputs[0]);
    }

private:
    SliceIndexing indexing_;
};

std::unique_ptr<Kernel> makeSliceByIndex(KernelBuilder& builder) {
    builder.input("x");
    // x is declared before SliceIndexing, so it is input 0 and begin, end and stride follow it.
    return std::make_unique<SliceByIndexKernel>(SliceIndexing(builder));
}

class SliceBySizeKernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        elementSize(x.dataType);
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        requireSliceIndices(inputs[1], x.rank(), "begin");
        requireSliceIndices(inputs[2], x.rank(), "size");
        // When the shape or begin is unknown, any known non-negative size entry still fixes its
        // dimension. A size of -1, meaning to the end, leaves it unknown.
        if (!x.hasFixedShape() || !inputs[1].hasValue() || !inputs[2].hasValue()) {
            Shape shape(x.shape.size(), kUnknownDimension);
            if (inputs[2].hasValue()) {
                const auto size = toInt64(inputs[2].value);
                for (size_t d = 0; d < shape.size() && d < size.size(); ++d)
                    if (size[d] >= 0) shape[d] = size[d];
            }
            outputs[0] = ValueInfo{x.dataType, shape, true, {}};
            return;
        }
        outputs[0] =
            ValueInfo{x.dataType, slicedShape(slices(x.shape, inputs[1].value, inputs[2].value)), true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        copySlices(x, slices(x.shape(), *call.inputs[1], *call.inputs[2]), call.outputs[0]);
    }

private:
    static std::vector<DimensionSlice> slices(const Shape& shape, const Tensor& beginTensor,
                                              const Tensor& sizeTensor) {
        const auto begin = toInt64(beginTensor);
        const auto size = toInt64(sizeTensor);
        if (begin.size() != shape.size() || size.size() != shape.size())
            shapeError("begin and size need one entry per dimension");
        std::vector<DimensionSlice> result;
        for (size_t d = 0; d < shape.size(); ++d) {
            // Begin wraps once from the end and may equal the dimension, which then allows only a
            // count of 0. For a dimension of 6, begin -2 gives start 4, and size -1 then gives
            // count 6 - 4 = 2.
            const int64_t start = begin[d] < 0 ? begin[d] + shape[d] : begin[d];
            if (start < 0 || start > shape[d])
                shapeError("begin " + std::to_string(begin[d]) + " is out of range");
            const int64_t count = size[d] == -1 ? shape[d] - start : size[d];
            if (count < 0 || count > shape[d] - start)
                shapeError("size " + std::to_string(size[d]) + " is out of range");
            // Slice by size always steps by 1 and never squeezes, so its output keeps x's rank.
            result.push_back(DimensionSlice{start, 1, count, false});
        }
        return result;
    }
};

/// Index `value` made non-negative for a dimension of `size`, or -1 when out of range.
/// Negative indices count from the end (ios17 calls them out of range, but checks them
/// only with validate_indices; wrapping is the memory-safe reading).
int64_t resolveIndex(int64_t value, int64_t size, bool negativeAllowed) {
    // For size 4, -1 maps to 3 when negatives are allowed and to -1 otherwise; 4 always gives -1.
    if (value < 0 && negativeAllowed) value += size;
    return value >= 0 && value < size ? value : -1;
}

class GatherKernel final : public Kernel {
public:
    GatherKernel(Opset opset, int64_t axis, int64_t batchDims, bool validate)
        : opset_(opset), axis_(axis), batchDims_(batchDims), validate_(validate) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& indices = inputs[1];
        elementSize(x.dataType);
        checkIndexType(indices, opset_);
        if (!x.rankKnown || !indices.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() < 1) shapeError("x must have rank 1 or more");
        // A negative batch_dims counts from the rank of indices, as compute does.
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        const auto batch = static_cast<size_t>(batchDims_ < 0 ? batchDims_ + indices.rank() : batchDims_);
        // Batch dimensions lead both x and indices, so they must come before axis and fit within
        // the rank of indices. Extents that are unknown skip the match check.
        if (batch > axis || batch > indices.shape.size()) shapeError("batch_dims is out of range");
        for (size_t d = 0; d < batch; ++d)
            if (x.shape[d] >= 0 && indices.shape[d] >= 0 && x.shape[d] != indices.shape[d])
                shapeError("batch dimensions of x and indices differ");
        // The output shape is x before axis, then indices after its batch dimensions, then x after
        // axis. For example, x [2, 3, 4] with axis 1 and indices [5] gives [2, 5, 4].
        Shape shape(x.shape.begin(), x.shape.begin() + static_cast<ptrdiff_t>(axis));
        shape.insert(shape.end(), indices.shape.begin() + static_cast<ptrdiff_t>(batch), indices.shape.end());
        shape.insert(shape.end(), x.shape.begin() + static_cast<ptrdiff_t>(axis) + 1, x.shape.end());
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor& indexTensor = *call.inputs[1];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        const auto batch = static_cast<size_t>(batchDims_ < 0 ? batchDims_ + indexTensor.rank() : batchDims_);
        // x is viewed as [batches, middle, size, inner] and indices as [batches, perBatch], and
        // each (b, p, i) copies one inner block of x. For x [2, 3, 4] on axis 1 with indices [5],
        // batches is 1, middle 2, size 3, inner 4 and perBatch 5, giving 10 blocks of 4 elements.
        const int64_t batches = product(x.shape(), 0, batch);
        const int64_t middle = product(x.shape(), batch, axis);
        const int64_t size = x.shape()[axis];
        const int64_t inner = product(x.shape(), axis + 1, x.shape().size());
        const int64_t perBatch = product(indexTensor.shape(), batch, indexTensor.shape().size());
        const auto indices = toInt64(indexTensor);
        const size_t width = elementSize(x.dataType());
        const size_t chunk = static_cast<size_t>(inner) * width;
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        // Negative indices are rejected only when validating under iOS17 or later; otherwise they
        // wrap from the end.
        const bool negativeAllowed = !(validate_ && opset_ >= Opset::iOS17);
        for (int64_t b = 0; b < batches; ++b)
            for (int64_t p = 0; p < middle; ++p)
                for (int64_t i = 0; i < perBatch; ++i) {
                    // The index list depends only on the batch b, so every middle position p
                    // reuses the same indices.
                    const int64_t raw = indices[static_cast<size_t>(b * perBatch + i)];
                    const int64_t index = resolveIndex(raw, size, negativeAllowed);
                    auto* out =
                        target + static_cast<size_t>(((b * middle + p) * perBatch + i) * inner) * width;
                    // An index that does not resolve throws when validating; otherwise its output
                    // block is filled with zero bytes.
                    if (index < 0) {
                        if (validate_)
                            throw ProgramError::executionFailed(
                                "", "index " + std::to_string(raw) + " is out of range");
                        std::memset(out, 0, chunk);
                        continue;
                    }
                    // Blocks of zero width, when inner is 0, skip the copy.
                    if (chunk > 0)
                        std::memcpy(
                            out,
                            source + static_cast<size_t>(((b * middle + p) * size + index) * inner) * width,
                            chunk);
                }
    }

private:
    Opset opset_;
    int64_t axis_;
    int64_t batchDims_;
    bool validate_;
};

std::unique_ptr<Kernel> makeGather(KernelBuilder& builder) {
    builder.input("x");
    builder.input("indices");
    // batch_dims is read only from iOS16 on and validate_indices only from iOS17 on; earlier
    // opsets use 0 and false.
    const int64_t batchDims = builder.opset() >= Opset::iOS16 ? builder.intParameter("batch_dims", 0) : 0;
    const bool validate =
        builder.opset() >= Opset::iOS17 ? builder.boolParameter("validate_indices", false) : false;
    return std::make_unique<GatherKernel>(builder.opset(), builder.intParameter("axis", 0), batchDims,
                                          validate);
}

class GatherAlongAxisKernel final : public Kernel {
public:
    GatherAlongAxisKernel(Opset opset, int64_t axis, bool validate)
        : opset_(opset), axis_(axis), validate_(validate) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& indices = inputs[1];
        elementSize(x.dataType);
        checkIndexType(indices, opset_);
        if (!x.rankKnown || !indices.rankKnown) {
            // Without both ranks, the output still takes the shape of indices, including whether
            // its rank is known.
            outputs[0] = ValueInfo{x.dataType, indices.shape, indices.rankKnown, {}};
            return;
        }
        if (x.rank() != indices.rank() || x.rank() < 1) shapeError("x and indices must have the same rank");
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        // Outside the axis, indices must match x wherever both extents are known. Only along the
        // axis may indices be longer or shorter than x.
        for (size_t d = 0; d < x.shape.size(); ++d)
            if (d != axis && x.shape[d] >= 0 && indices.shape[d] >= 0 && x.shape[d] != indices.shape[d])
                shapeError("x and indices differ outside the axis");
        outputs[0] = ValueInfo{x.dataType, indices.shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor& indexTensor = *call.inputs[1];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        // outer, count and inner come from indices, which fixes the output layout, while size is
        // x's extent on the axis. Each output element at (o, j, q) reads x at (o, index, q), which
        // relies on x and indices agreeing outside the axis.
        const int64_t outer = product(indexTensor.shape(), 0, axis);
        const int64_t count = indexTensor.shape()[axis];
        const int64_t inner = product(indexTensor.shape(), axis + 1, indexTensor.shape().size());
        const int64_t size = x.shape()[axis];
        const auto indices = toInt64(indexTensor);
        const size_t width = elementSize(x.dataType());
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        const bool negativeAllowed = !(validate_ && opset_ >= Opset::iOS17);
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t j = 0; j < count; ++j)
                for (int64_t q = 0; q < inner; ++q) {
                    // position indexes both indices and the output, since they share one shape.
                    const auto position = static_cast<size_t>((o * count + j) * inner + q);
                    const int64_t index = resolveIndex(indices[position], size, negativeAllowed);
                    if (index < 0) {
                        if (validate_)
                            throw ProgramError::executionFailed(
                                "", "index " + std::to_string(indices[position]) + " is out of range");
                        // Out-of-range elements are zeroed one element at a time, unless
                        // validation has already thrown.
                        std::memset(target + position * width, 0, width);
                        continue;
                    }
                    std::memcpy(target + position * width,
                                source + static_cast<size_t>((o * size + index) * inner + q) * width, width);
                }
    }

private:
    Opset opset_;
    int64_t axis_;
    bool validate_;
};

std::unique_ptr<Kernel> makeGatherAlongAxis(KernelBuilder& builder) {
    builder.input("x");
    builder.input("indices");
    const bool validate =
        builder.opset() >= Opset::iOS17 ? builder.boolParameter("validate_indices", false) : false;
    return std::make_unique<GatherAlongAxisKernel>(builder.opset(), builder.intParameter("axis", 0),
                                                   validate);
}

}  // namespace

void registerSliceKernels(KernelTable& table) {
    // Each op name maps to its factory, paired with Opset::iOS15. slice_by_size declares x, begin
    // and size in that order, which are the positions 0, 1 and 2 its kernel reads.
    table["slice_by_index"] = {makeSliceByIndex, Opset::iOS15};
    table["slice_by_size"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                                  b.input("x");
                                  b.input("begin");
                                  b.input("size");
                                  return std::make_unique<SliceBySizeKernel>();
                              },
                              Opset::iOS15};
    table["gather"] = {makeGather, Opset::iOS15};
    table["gather_along_axis"] = {makeGatherAlongAxis, Opset::iOS15};
}

}  // namespace platform::ml::program
