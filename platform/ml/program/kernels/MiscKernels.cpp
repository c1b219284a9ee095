// Layout operations that are pure index permutations (reverse, sliding_windows,
// depth_to_space, space_to_depth, pixel_shuffle, pixel_unshuffle), reverse_sequence,
// space_to_batch, batch_to_space, one_hot, argsort, non_zero, l2_norm and
// local_response_norm.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

/// Bound on block sizes, window sizes and strides so that geometry cannot overflow.
constexpr int64_t kLargestFactor = int64_t{1} << 24;

// Passes `value` through unless `size` is negative (an unknown dimension), so a size derived from
// an unknown dimension stays unknown instead of being computed from a negative number.
int64_t unknownOr(int64_t size, int64_t value) {
    return size < 0 ? kUnknownDimension : value;
}

// ---------------------------------------------------------------------------------------------------------
// Permutations: the output is a strided view of the input copied in row-major order.

enum class Layout { reverse, slidingWindows, depthToSpace, spaceToDepth, pixelShuffle, pixelUnshuffle };

// A strided view whose row-major traversal is the output order. Element j of the traversal is read
// at `base` plus the sum of index times stride, so a stride may be negative and `base` need not be
// zero.
struct View {
    Shape shape;                   ///< the view (row-major order = output order)
    std::vector<int64_t> strides;  ///< input strides of the view's dimensions
    int64_t base = 0;
};

// Handles all six permutation layouts. `infer` derives the output shape from `outputShape`, and
// `compute` builds a `View` of the input from the runtime shape and copies it with `stridedCopy`.
// The meaning of `size_` and `stride_` depends on the layout: the window size and step for sliding
// windows, the block factor for the block layouts, and unused for reverse.
class LayoutKernel final : public Kernel {
public:
    /// `hasAxes`: reverse only the listed axes (otherwise all of them).
    LayoutKernel(Layout layout, bool hasAxes, std::vector<int64_t> axes, int64_t axis, int64_t size,
                 int64_t stride)
        : layout_(layout),
          hasAxes_(hasAxes),
          axes_(std::move(axes)),
          axis_(axis),
          size_(size),
          stride_(stride) {}

    // The result of `elementSize` is discarded; it is called only for what it does with the data
    // type, the same call `compute` uses to get the element width.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        elementSize(x.dataType);
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        outputs[0] = ValueInfo{x.dataType, outputShape(x.shape), true, {}};
    }

    // The view is built from the actual input shape, so dimensions that were unknown at inference
    // are resolved here.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const View view = viewOf(x.shape());
        stridedCopy(x.rawData(), view.base, view.shape, view.strides, call.outputs[0].mutableRawData(),
                    elementSize(x.dataType()));
    }

private:
    // Reverse keeps the shape. For sliding windows, the axis becomes two dimensions, window count
    // then window size: length 10, size 4, stride 3 gives (10 − 4) / 3 + 1 = 3 windows of 4. The
    // block layouts need rank 4 (N, C, H, W). depth_to_space with b = 2 maps C = 8, H = 3, W = 5
    // to [N, 2, 6, 10], and space_to_depth maps C = 3, H = 4, W = 6 to [N, 12, 2, 3].
    Shape outputShape(const Shape& shape) const {
        const int64_t rank = static_cast<int64_t>(shape.size());
        switch (layout_) {
            case Layout::reverse:
                // Called only so that `normalizeAxis` checks the listed axes against the rank; the
                // shape itself is unchanged.
                reversedAxes(rank);
                return shape;
            case Layout::slidingWindows: {
                const auto axis = static_cast<size_t>(normalizeAxis(axis_, rank));
                Shape result(shape.begin(), shape.begin() + static_cast<ptrdiff_t>(axis));
                const int64_t length = shape[axis];
                // An unknown length skips this check, and its window count stays unknown through
                // `unknownOr`.
                if (length >= 0 && length < size_) shapeError("the window is longer than the axis");
                result.push_back(unknownOr(length, (length - size_) / stride_ + 1));
                result.push_back(size_);
                result.insert(result.end(), shape.begin() + static_cast<ptrdiff_t>(axis) + 1, shape.end());
                return result;
            }
            default:
                break;
        }
        // Only the block layouts reach this point; the two switch cases above return before it.
        if (rank != 4) shapeError("x must have rank 4");
        const int64_t b = size_, square = size_ * size_;
        const int64_t n = shape[0], c = shape[1], h = shape[2], w = shape[3];
        switch (layout_) {
            case Layout::depthToSpace:
            case Layout::pixelShuffle:
                if (c >= 0 && c % square != 0)
                    shapeError("channels must be divisible by the square of the block");
                return {n, unknownOr(c, c / square), unknownOr(h, h * b), unknownOr(w, w * b)};
            default:
                if ((h >= 0 && h % b != 0) || (w >= 0 && w % b != 0))
                    shapeError("height and width must be divisible by the block");
                return {n, unknownOr(c, c * square), unknownOr(h, h / b), unknownOr(w, w / b)};
        }
    }

    // With no axes given, every axis is reversed. Listed axes are normalised and deduplicated, so
    // -1 and 3 in a rank-4 tensor count once. Without this, `viewOf` would negate that stride
    // twice and move `base` twice.
    std::vector<int64_t> reversedAxes(int64_t rank) const {
        std::vector<int64_t> axes;
        std::set<int64_t> seen;
        if (!hasAxes_) {
            for (int64_t d = 0; d < rank; ++d)
                axes.push_back(d);
            return axes;
        }
        for (int64_t axis : axes_) {
            const int64_t normal = normalizeAxis(axis, rank);
            if (seen.insert(normal).second) axes.push_back(normal);
        }
        return axes;
    }

    // The first switch builds the reverse and sliding-window views; the second builds the four
    // block layouts over NCHW input, where `sn` is the batch stride.
    View viewOf(const Shape& shape) const {
        const Shape strides = rowMajorStrides(shape);
        View view;
        switch (layout_) {
            case Layout::reverse: {
                view.shape = shape;
                view.strides = strides;
                for (int64_t axis : reversedAxes(static_cast<int64_t>(shape.size()))) {
                    const auto d = static_cast<size_t>(axis);
                    // Moves the start to the last element along a reversed axis: an axis of 3 with
                    // stride 1 starts at 2 and reads 2, 1, 0. An empty axis leaves `base` alone,
                    // since there is nothing to read.
                    if (shape[d] > 0) view.base += (shape[d] - 1) * strides[d];
                    view.strides[d] = -strides[d];
                }
                return view;
            }
            case Layout::slidingWindows: {
                const auto axis =
                    static_cast<size_t>(normalizeAxis(axis_, static_cast<int64_t>(shape.size())));
                for (size_t d = 0; d < shape.size(); ++d) {
                    if (d != axis) {
                        view.shape.push_back(shape[d]);
                        view.strides.push_back(strides[d]);
                        continue;
                    }
                    // The window axis splits in two. Window index w starts at element w · stride_
                    // along the axis, and the offset inside the window steps by the original
                    // stride. With stride 3, window 2 starts at element 6.
                    view.shape.push_back((shape[d] - size_) / stride_ + 1);
                    view.strides.push_back(strides[d] * stride_);
                    view.shape.push_back(size_);
                    view.strides.push_back(strides[d]);
                }
                return view;
            }
            default:
                break;
        }
        const int64_t b = size_;
        const int64_t n = shape[0], c = shape[1], h = shape[2], w = shape[3];
        const int64_t sn = c * h * w;
        switch (layout_) {
            case Layout::depthToSpace: {
                // x seen as [N, b, b, C', H, W]; output order (n, c', h, i, w, j).
                const int64_t cc = c / (b * b);
                // Output[n, c′, h·b + i, w·b + j] reads input channel (i·b + j)·C′ + c′. The block
                // offsets are the outer part of the channel, so i has stride b·C′·H·W and j has
                // stride C′·H·W.
                view.shape = {n, cc, h, b, w, b};
                view.strides = {sn, h * w, w, b * cc * h * w, 1, cc * h * w};
                return view;
            }
            case Layout::pixelShuffle: {
                // x seen as [N, C', f, f, H, W]; output order (n, c', h, i, w, j).
                const int64_t cc = c / (b * b);
                // Unlike depth_to_space, the block offsets are the inner part of the channel:
                // input channel c′·b² + i·b + j, giving c′ stride b²·H·W, i stride b·H·W and j
                // stride H·W.
                view.shape = {n, cc, h, b, w, b};
                view.strides = {sn, b * b * h * w, w, b * h * w, 1, h * w};
                return view;
            }
            case Layout::spaceToDepth:
                // x seen as [N, C, H', b, W', b]; output order (n, i, j, c, h', w').
                view.shape = {n, b, b, c, h / b, w / b};
                view.strides = {sn, w, 1, h * w, b * w, b};
                return view;
            default:
                // pixel_unshuffle: output order (n, c, i, j, h', w').
                view.shape = {n, c, b, b, h / b, w / b};
                view.strides = {sn, h * w, w, 1, b * w, b};
                return view;
        }
    }

    // Which permutation this kernel performs.
    Layout layout_;
    bool hasAxes_;
    // The axes exactly as given, possibly negative or repeated; `reversedAxes` normalises them
    // against the rank at each use.
    std::vector<int64_t> axes_;
    // The window axis for sliding windows; unused by the other layouts.
    int64_t axis_;
    int64_t size_;
    int64_t stride_;
};

// The axis, size and stride passed here are placeholders that the reverse layout never reads.
std::unique_ptr<Kernel> makeReverse(KernelBuilder& builder) {
    builder.input("x");
    const bool hasAxes = builder.has("axes");
    return std::make_unique<LayoutKernel>(
        Layout::reverse, hasAxes, hasAxes ? builder.intsParameter("axes") : std::vector<int64_t>{}, 0, 1, 1);
}

// Size and stride are bounded by `kLargestFactor` so that (length − size) / stride + 1 and the
// window stride `strides[d] · stride_` stay far from overflow. The stride defaults to 1.
std::unique_ptr<Kernel> makeSlidingWindows(KernelBuilder& builder) {
    builder.input("x");
    const int64_t axis = builder.intParameter("axis");
    const int64_t size = builder.intParameter("size");
    const int64_t stride = builder.intParameter("stride", 1);
    if (size < 1 || size > kLargestFactor) builder.fail("size must be positive");
    if (stride < 1 || stride > kLargestFactor) builder.fail("stride must be positive");
    return std::make_unique<LayoutKernel>(Layout::slidingWindows, false, std::vector<int64_t>{}, axis, size,
                                          stride);
}

// Each layout reads its factor under its own parameter name. The cap of 2^12 keeps b² at or below
// 2^24 for the channel and extent products in `outputShape` and `viewOf`.
template <Layout layout>
std::unique_ptr<Kernel> makeBlockLayout(KernelBuilder& builder) {
    builder.input("x");
    const char* name = layout == Layout::pixelShuffle     ? "upscale_factor"
                       : layout == Layout::pixelUnshuffle ? "downscale_factor"
                                                          : "block_size";
    const int64_t factor = builder.intParameter(name);
    if (factor < 1 || factor > (int64_t{1} << 12)) builder.fail(std::string(name) + " is out of range");
    return std::make_unique<LayoutKernel>(layout, false, std::vector<int64_t>{}, 0, factor, 1);
}

// ---------------------------------------------------------------------------------------------------------
// reverse_sequence

class ReverseSequenceKernel final : public Kernel {
public:
    // Both axes are normalised against the input rank at each use, so negative values count from
    // the end.
    ReverseSequenceKernel(int64_t seqAxis, int64_t batchAxis) : seqAxis_(seqAxis), batchAxis_(batchAxis) {}

    // The lengths check runs only when the ranks are known. Its entry count is compared with the
    // batch extent only when both are known; `compute` repeats that count check on real data.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& lengths = inputs[1];
        elementSize(x.dataType);
        if (!isInteger(lengths.dataType)) shapeError("lengths must hold integers");
        if (x.rankKnown) {
            const auto seq = normalizeAxis(seqAxis_, x.rank());
            const auto batch = static_cast<size_t>(normalizeAxis(batchAxis_, x.rank()));
            if (seq == static_cast<int64_t>(batch)) shapeError("seq_axis and batch_axis must differ");
            if (lengths.rankKnown && (lengths.rank() != 1 || (lengths.shape[0] >= 0 && x.shape[batch] >= 0 &&
                                                              lengths.shape[0] != x.shape[batch])))
                shapeError("lengths needs one entry per batch element");
        }
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    // For each output element, the flat index is decoded into a multi-index; with shape [2, 3] and
    // strides [3, 1], i = 4 gives [1, 1]. The batch entry's length, clamped to [0, seq extent],
    // selects the source. Position s along the sequence reads position length − 1 − s when s <
    // length, and elements at or beyond the length are copied unchanged. With length 3 over an
    // extent of 5, positions 0, 1, 2 read 2, 1, 0 and positions 3, 4 stay put; a length of zero or
    // less reverses nothing.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const auto lengths = toInt64(*call.inputs[1]);
        const Shape& shape = x.shape();
        const auto seq = static_cast<size_t>(normalizeAxis(seqAxis_, x.rank()));
        const auto batch = static_cast<size_t>(normalizeAxis(batchAxis_, x.rank()));
        if (static_cast<int64_t>(lengths.size()) != shape[batch])
            throw ProgramError::executionFailed("", "lengths needs one entry per batch element");
        const Shape strides = rowMajorStrides(shape);
        const size_t width = elementSize(x.dataType());
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        std::vector<int64_t> index(shape.size(), 0);
        for (int64_t i = 0; i < x.elementCount(); ++i) {
            int64_t rest = i;
            for (size_t d = 0; d < shape.size(); ++d) {
                index[d] = rest / strides[d];
                rest %= strides[d];
            }
            const int64_t length =
                std::clamp<int64_t>(lengths[static_cast<size_t>(index[batch])], 0, shape[seq]);
            int64_t from = i;
            // Moving by (length − 1 − 2s) strides along the sequence turns position s into length
            // − 1 − s without recomputing the full offset.
            if (index[seq] < length) from += (length - 1 - 2 * index[seq]) * strides[seq];
            std::memcpy(target + static_cast<size_t>(i) * width, source + static_cast<size_t>(from) * width,
                        width);
        }
    }

private:
    int64_t seqAxis_;
    int64_t batchAxis_;
};

std::unique_ptr<Kernel> makeReverseSequence(KernelBuilder& builder) {
    builder.input("x");
    builder.input("lengths");
    // Both axes default to 0, a pair that `infer` rejects as equal, so at least one axis must be
    // given.
    return std::make_unique<ReverseSequenceKernel>(builder.intParameter("seq_axis", 0),
                                                   builder.intParameter("batch_axis", 0));
}

// ---------------------------------------------------------------------------------------------------------
// one_hot

class OneHotKernel final : public Kernel {
public:
    // `on` and `off` are rank-0 tensors of one data type, which is also the output type. Each
    // output element is a byte copy of one of them.
    OneHotKernel(int64_t axis, Tensor on, Tensor off)
        : axis_(axis), on_(std::move(on)), off_(std::move(off)) {}

    // The depth is known only when its input carries a constant value; otherwise the inserted
    // dimension is unknown. The new dimension goes at `axis`, normalised against rank + 1: indices
    // [2, 3] with axis −1 give [2, 3, D], and with axis 0 give [D, 2, 3].
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& indices = inputs[0];
        const ValueInfo& depth = inputs[1];
        if (!isInteger(indices.dataType)) shapeError("indices must hold integers");
        if (!isInteger(depth.dataType) || depth.rank() != 0)
            shapeError("one_hot_vector_size must be an integer scalar");
        const DataType type = on_.dataType();
        if (!indices.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(type);
            return;
        }
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, indices.rank() + 1));
        int64_t size = kUnknownDimension;
        if (depth.hasValue()) {
            size = depth.value.elementAsInt64(0);
            if (size < 0) shapeError("one_hot_vector_size must not be negative");
        }
        Shape shape = indices.shape;
        shape.insert(shape.begin() + static_cast<ptrdiff_t>(axis), size);
        outputs[0] = ValueInfo{type, shape, true, {}};
    }

    // The depth is read from the allocated output's shape. `outer` covers the index dimensions
    // before the axis and `inner` those from the axis on. Element (o, k, i) gets `on` when
    // indices[o·inner + i] equals k and `off` otherwise. With depth 3, index 1 yields off, on,
    // off; an index outside [0, depth), negative ones included, matches no k and yields all off.
    void compute(const KernelCall& call) const override {
        const Tensor& indexTensor = *call.inputs[0];
        const auto indices = toInt64(indexTensor);
        Tensor& out = call.outputs[0];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, indexTensor.rank() + 1));
        const int64_t size = out.shape()[axis];
        const int64_t outer = product(indexTensor.shape(), 0, axis);
        const int64_t inner = product(indexTensor.shape(), axis, indexTensor.shape().size());
        const size_t width = elementSize(out.dataType());
        auto* target = static_cast<std::byte*>(out.mutableRawData());
        const auto* on = static_cast<const std::byte*>(on_.rawData());
        const auto* off = static_cast<const std::byte*>(off_.rawData());
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t k = 0; k < size; ++k)
                for (int64_t i = 0; i < inner; ++i) {
                    const int64_t index = indices[static_cast<size_t>(o * inner + i)];
                    std::memcpy(target + static_cast<size_t>((o * size + k) * inner + i) * width,
                                index == k ? on : off, width);
                }
    }

private:
    // Axis of the inserted dimension, normalised against the index rank plus one.
    int64_t axis_;
    Tensor on_;
    Tensor off_;
};

// The value type comes from `on_value`, else `off_value`, else float32. A given value must be a
// single element of that type and is reshaped to rank 0. A missing value defaults to 1 for on and
// 0 for off, which can be built only for float32, float16 and int32. String and sub-byte types are
// refused afterwards because `compute` copies each value as whole bytes of its element size.
std::unique_ptr<Kernel> makeOneHot(KernelBuilder& builder) {
    builder.input("indices");
    builder.input("one_hot_vector_size");
    const Tensor* on = builder.constant("on_value");
    const Tensor* off = builder.constant("off_value");
    const DataType type = on ? on->dataType() : off ? off->dataType() : DataType::float32;
    auto scalar = [&](const Tensor* value, float fallback) {
        if (value != nullptr) {
            if (value->elementCount() != 1) builder.fail("on_value and off_value must be scalars");
            if (value->dataType() != type) builder.fail("on_value and off_value differ in type");
            return value->reshaped({});
        }
        if (type == DataType::float32) return Tensor::fromFloat32({}, std::vector<float>{fallback});
        if (type == DataType::float16) return Tensor::fromFloat32AsFloat16({}, std::vector<float>{fallback});
        if (type == DataType::int32)
            return Tensor::fromInt32({}, std::vector<int32_t>{static_cast<int32_t>(fallback)});
        builder.fail("on_value and off_value must both be given for this type");
    };
    Tensor onValue = scalar(on, 1.0f);
    Tensor offValue = scalar(off, 0.0f);
    if (onValue.dataType() == DataType::string || isSubByte(onValue.dataType()))
        builder.fail("one_hot values must be numbers");
    return std::make_unique<OneHotKernel>(builder.intParameter("axis", -1), std::move(onValue),
                                          std::move(offValue));
}

// ---------------------------------------------------------------------------------------------------------
// argsort

class ArgsortKernel final : public Kernel {
public:
    // `ascending` selects the order of the sorted indices. `makeArgsort` defaults it to false, so
    // indices come out largest value first.
    ArgsortKernel(int64_t axis, bool ascending) : axis_(axis), ascending_(ascending) {}

    // The axis is checked against a rank of at least 1, so a scalar input accepts axis 0 or −1.
    // The output is int32 indices in the input's shape.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (!isFloatingPoint(x.dataType) && !isInteger(x.dataType)) shapeError("x must hold numbers");
        if (x.rankKnown) normalizeAxis(axis_, std::max<int64_t>(x.rank(), 1));
        outputs[0] = ValueInfo{DataType::int32, x.shape, x.rankKnown, {}};
    }

    // Every value is read once into doubles. Then each line along the axis, starting at
    // o·size·inner + i and stepping by `inner`, gets its indices 0…size−1 stable-sorted by value,
    // and the sorted indices are written back into the same line. Stability keeps equal values in
    // index order: descending over [1, 3, 3] gives [1, 2, 0]. With the NaN rule, NaN comes last
    // when ascending and first when descending. A scalar gives size, outer and inner of 1 and
    // writes a single 0.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Shape& shape = x.shape();
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, std::max<int64_t>(x.rank(), 1)));
        const int64_t size = shape.empty() ? 1 : shape[axis];
        const int64_t outer = shape.empty() ? 1 : product(shape, 0, axis);
        const int64_t inner = shape.empty() ? 1 : product(shape, axis + 1, shape.size());
        std::vector<double> values(static_cast<size_t>(x.elementCount()));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = x.elementAsDouble(static_cast<int64_t>(i));
        int32_t* target = call.outputs[0].mutableData<int32_t>();
        std::vector<int64_t> order(static_cast<size_t>(size));
        // NaN sorts as the largest value so that the comparison is a strict weak order.
        auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t i = 0; i < inner; ++i) {
                const int64_t base = o * size * inner + i;
                std::iota(order.begin(), order.end(), 0);
                auto at = [&](int64_t j) { return values[static_cast<size_t>(base + j * inner)]; };
                std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
                    return ascending_ ? less(at(a), at(b)) : less(at(b), at(a));
                });
                for (int64_t j = 0; j < size; ++j)
                    target[base + j * inner] = static_cast<int32_t>(order[static_cast<size_t>(j)]);
            }
    }

private:
    int64_t axis_;
    bool ascending_;
};

std::unique_ptr<Kernel> makeArgsort(KernelBuilder& builder) {
    builder.input("x");
    return std::make_unique<ArgsortKernel>(builder.intParameter("axis", -1),
                                           builder.boolParameter("ascending", false));
}

// ---------------------------------------------------------------------------------------------------------
// non_zero (result size known only from the data)

class NonZeroKernel final : public Kernel {
public:
    // The output is always rank 2, [count, rank]. The count is known only for a constant input and
    // counts every element that compares unequal to zero, so NaN counts as non-zero.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (x.dataType == DataType::string || isSubByte(x.dataType)) shapeError("x must hold numbers");
        const int64_t rank = x.rankKnown ? x.rank() : kUnknownDimension;
        int64_t count = kUnknownDimension;
        if (x.hasValue()) {
            count = 0;
            for (int64_t i = 0; i < x.value.elementCount(); ++i)
                count += x.value.elementAsDouble(i) != 0.0 ? 1 : 0;
        }
        outputs[0] = ValueInfo{DataType::int32, {count, rank}, true, {}};
    }

    // Each non-zero element, in row-major order, contributes one row holding its multi-index,
    // decoded by dividing by the row-major strides: [[0, 5], [7, 0]] yields [[0, 1], [1, 0]].
    // `capacity` stops writes once the allocated output is full. A scalar has no strides and so
    // writes nothing.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Shape strides = rowMajorStrides(x.shape());
        int32_t* target = call.outputs[0].mutableData<int32_t>();
        const int64_t capacity = call.outputs[0].elementCount();
        int64_t written = 0;
        for (int64_t i = 0; i < x.elementCount(); ++i) {
            if (x.elementAsDouble(i) == 0.0) continue;
            int64_t rest = i;
            for (size_t d = 0; d < strides.size() && written < capacity; ++d) {
                target[written++] = static_cast<int32_t>(rest / strides[d]);
                rest %= strides[d];
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------------------
// l2_norm and local_response_norm

class L2NormKernel final : public Kernel {
public:
    // `epsilon_` is added to the sum of squares inside the square root.
    explicit L2NormKernel(float epsilon) : epsilon_(epsilon) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        if (x.rankKnown && x.rank() < 3) shapeError("x must have rank 3 or more");
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    // The last three dimensions together form one block, and each block is scaled by 1 / √(Σx² +
    // epsilon). A block holding [3, 4] with a tiny epsilon becomes about [0.6, 0.8], and an
    // all-zero block stays zero instead of dividing by zero. `FloatInput` and `FloatOutput` give
    // float views of the tensors, and `finish` is called once every result is written.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const int64_t inner = product(x.shape(), x.shape().size() - 3, x.shape().size());
        const int64_t outer = product(x.shape(), 0, x.shape().size() - 3);
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        for (int64_t o = 0; o < outer; ++o) {
            const float* row = in.data() + o * inner;
            float* result = out.data() + o * inner;
            float squares = 0.0f;
            for (int64_t i = 0; i < inner; ++i)
                squares += row[i] * row[i];
            const float scale = 1.0f / std::sqrt(squares + epsilon_);
            for (int64_t i = 0; i < inner; ++i)
                result[i] = row[i] * scale;
        }
        out.finish();
    }

private:
    float epsilon_;
};

std::unique_ptr<Kernel> makeL2Norm(KernelBuilder& builder) {
    builder.input("x");
    // The epsilon defaults to 1e-6.
    return std::make_unique<L2NormKernel>(static_cast<float>(builder.floatParameter("epsilon", 1e-6)));
}

/// Channels are axis −3; the window spans c − ⌊size/2⌋ … c + ⌊(size−1)/2⌋.
class LocalResponseNormKernel final : public Kernel {
public:
    LocalResponseNormKernel(int64_t size, float alpha, float beta, float k)
        : size_(size), alpha_(alpha), beta_(beta), k_(k) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        if (x.rankKnown && (x.rank() < 3 || x.rank() > 5)) shapeError("x must have rank 3 to 5");
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    // The channel axis is rank − 3: axis 1 for rank 4 and axis 2 for rank 5. `inner` is the
    // product of the dimensions after it. Each element becomes x / (k + alpha / size · Σ v²)^beta,
    // summed over the channel window clipped to [0, channels − 1]. Size 5 spans c − 2 … c + 2, and
    // size 4 spans c − 2 … c + 1. At the edges the divisor stays `size_`, not the count of
    // channels actually summed.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Shape& shape = x.shape();
        const size_t axis = shape.size() - 3;
        const int64_t channels = shape[axis];
        const int64_t outer = product(shape, 0, axis);
        const int64_t inner = product(shape, axis + 1, shape.size());
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        const int64_t lower = size_ / 2, upper = (size_ - 1) / 2;
        const float scale = alpha_ / static_cast<float>(size_);
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t c = 0; c < channels; ++c)
                for (int64_t i = 0; i < inner; ++i) {
                    float squares = 0.0f;
                    for (int64_t j = std::max<int64_t>(0, c - lower); j <= std::min(channels - 1, c + upper);
                         ++j) {
                        const float v = in.data()[(o * channels + j) * inner + i];
                        squares += v * v;
                    }
                    const int64_t index = (o * channels + c) * inner + i;
                    out.data()[index] = in.data()[index] / std::pow(k_ + scale * squares, beta_);
                }
        out.finish();
    }

private:
    int64_t size_;
    float alpha_, beta_, k_;
};

// The size must be at least 1, since `compute` divides alpha by it. Alpha, beta and k default to
// 1e-4, 0.75 and 1.
std::unique_ptr<Kernel> makeLocalResponseNorm(KernelBuilder& builder) {
    builder.input("x");
    const int64_t size = builder.intParameter("size");
    if (size < 1 || size > kLargestFactor) builder.fail("size must be positive");
    return std::make_unique<LocalResponseNormKernel>(
        size, static_cast<float>(builder.floatParameter("alpha", 1e-4)),
        static_cast<float>(builder.floatParameter("beta", 0.75)),
        static_cast<float>(builder.floatParameter("k", 1.0)));
}

// ---------------------------------------------------------------------------------------------------------
// space_to_batch and batch_to_space

/// space_to_batch: out[(i·bw + j)·N + n, c, h, w] = padded[n, c, h·bh + i, w·bw + j] (zero padding);
/// batch_to_space is its inverse followed by cropping.
class SpaceBatchKernel final : public Kernel {
public:
    // `bh` and `bw` are the block height and width; `margins` holds the four pads or crops
    // described at `margins_`.
    SpaceBatchKernel(bool toBatch, int64_t bh, int64_t bw, std::array<int64_t, 4> margins)
        : toBatch_(toBatch), bh_(bh), bw_(bw), margins_(margins) {}

    // Towards batch, the padded extents must divide by the block: n = 1, h = 3, top 1, bottom 0
    // and bh = bw = 2 give a padded height of 4, an output height of 2 and a batch of 4. Towards
    // space, the batch must divide by bh·bw, and the crops are subtracted from h·bh and w·bw. The
    // channels pass through, unknown or not.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        elementSize(x.dataType);
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() != 4) shapeError("x must have rank 4");
        const int64_t n = x.shape[0], c = x.shape[1], h = x.shape[2], w = x.shape[3];
        const int64_t blocks = bh_ * bw_;
        if (toBatch_) {
            const int64_t hp = h + margins_[0] + margins_[1], wp = w + margins_[2] + margins_[3];
            if ((h >= 0 && hp % bh_ != 0) || (w >= 0 && wp % bw_ != 0))
                shapeError("padded height and width must be divisible by the block");
            outputs[0] =
                ValueInfo{x.dataType,
                          {unknownOr(n, n * blocks), c, unknownOr(h, hp / bh_), unknownOr(w, wp / bw_)},
                          true,
                          {}};
            return;
        }
        if (n >= 0 && n % blocks != 0) shapeError("the batch must be divisible by the block area");
        const int64_t ho = h * bh_ - margins_[0] - margins_[1], wo = w * bw_ - margins_[2] - margins_[3];
        if ((h >= 0 && ho < 0) || (w >= 0 && wo < 0)) shapeError("the crops are larger than the result");
        outputs[0] = ValueInfo{
            x.dataType, {unknownOr(n, n / blocks), c, unknownOr(h, ho), unknownOr(w, wo)}, true, {}};
    }

    // Both directions walk the same index pairs, with batch slot (i·bw_ + j)·N + n and spatial
    // position (y·bh_ + i − top, z·bw_ + j − left); only the copy direction differs. Here `bh` and
    // `bw` are the batched tensor's spatial extents, not the block sizes. Positions that fall
    // outside the spatial tensor are padding, which stays zero, or cropped cells, which are
    // skipped. With a top margin of 1, slot i = 0 at y = 0 maps to row −1 and is padding.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        Tensor& out = call.outputs[0];
        const size_t width = elementSize(x.dataType());
        // The spatial side (padded input or uncropped output) and the batched side.
        const Shape& space = toBatch_ ? x.shape() : out.shape();
        const Shape& batched = toBatch_ ? out.shape() : x.shape();
        const int64_t n = space[0], c = space[1], h = space[2], w = space[3];
        const int64_t bh = batched[2], bw = batched[3];
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(out.mutableRawData());
        // Only towards batch are some outputs never written, namely the padding cells. Towards
        // space, every output cell has exactly one source, so no clearing is needed.
        if (toBatch_ && out.byteCount() > 0) std::memset(target, 0, out.byteCount());
        for (int64_t i = 0; i < bh_; ++i)
            for (int64_t j = 0; j < bw_; ++j)
                for (int64_t b = 0; b < n; ++b)
                    for (int64_t k = 0; k < c; ++k)
                        for (int64_t y = 0; y < bh; ++y)
                            for (int64_t z = 0; z < bw; ++z) {
                                const int64_t row = y * bh_ + i - margins_[0];
                                const int64_t column = z * bw_ + j - margins_[2];
                                if (row < 0 || row >= h || column < 0 || column >= w) continue;
                                const int64_t batchIndex =
                                    ((((i * bw_ + j) * n + b) * c + k) * bh + y) * bw + z;
                                const int64_t spaceIndex = ((b * c + k) * h + row) * w + column;
                                const int64_t from = toBatch_ ? spaceIndex : batchIndex;
                                const int64_t to = toBatch_ ? batchIndex : spaceIndex;
                                std::memcpy(target + static_cast<size_t>(to) * width,
                                            source + static_cast<size_t>(from) * width, width);
                            }
    }

private:
    bool toBatch_;
    // Block height and width, each in [1, 4096] as checked by `makeSpaceBatch`.
    int64_t bh_, bw_;
    std::array<int64_t, 4> margins_;  ///< top, bottom, left, right (pads or crops)
};

// The margins must be a constant integer tensor of four entries, read in row-major order as top,
// bottom, left, right, each in [0, 2^24]. The block shape needs exactly two entries, each in [1,
// 4096].
template <bool toBatch>
std::unique_ptr<Kernel> makeSpaceBatch(KernelBuilder& builder) {
    builder.input("x");
    const auto block = builder.intsParameter("block_shape");
    const char* name = toBatch ? "paddings" : "crops";
    const Tensor* marginTensor = builder.constant(name);
    if (marginTensor == nullptr || !isInteger(marginTensor->dataType()))
        builder.fail(std::string(name) + " must be a constant [2, 2] integer tensor");
    const auto margins = toInt64(*marginTensor);
    if (block.size() != 2 || block[0] < 1 || block[1] < 1 || block[0] > 4096 || block[1] > 4096)
        builder.fail("block_shape needs two positive entries");
    if (margins.size() != 4)
        builder.fail(std::string(toBatch ? "paddings" : "crops") + " must have shape [2, 2]");
    for (int64_t margin : margins)
        if (margin < 0 || margin > kLargestFactor) builder.fail("paddings and crops must not be negative");
    return std::make_unique<SpaceBatchKernel>(
        toBatch, block[0], block[1], std::array<int64_t, 4>{margins[0], margins[1], margins[2], margins[3]});
}

}  // namespace

// Maps each operation name to its factory and an opset tag. Of the fourteen entries, only
// pixel_unshuffle is tagged iOS16; the rest are iOS15.
void registerMiscKernels(KernelTable& table) {
    table["reverse"] = {makeReverse, Opset::iOS15};
    table["reverse_sequence"] = {makeReverseSequence, Opset::iOS15};
    table["sliding_windows"] = {makeSlidingWindows, Opset::iOS15};
    table["depth_to_space"] = {makeBlockLayout<Layout::depthToSpace>, Opset::iOS15};
    table["space_to_depth"] = {makeBlockLayout<Layout::spaceToDepth>, Opset::iOS15};
    table["pixel_shuffle"] = {makeBlockLayout<Layout::pixelShuffle>, Opset::iOS15};
    table["pixel_unshuffle"] = {makeBlockLayout<Layout::pixelUnshuffle>, Opset::iOS16};
    table["one_hot"] = {makeOneHot, Opset::iOS15};
    table["argsort"] = {makeArgsort, Opset::iOS15};
    // non_zero has no parameters, so its factory only declares the input.
    table["non_zero"] = {[](KernelBuilder& builder) -> std::unique_ptr<Kernel> {
                             builder.input("x");
                             return std::make_unique<NonZeroKernel>();
                         },
                         Opset::iOS15};
    table["space_to_batch"] = {makeSpaceBatch<true>, Opset::iOS15};
    table["batch_to_space"] = {makeSpaceBatch<false>, Opset::iOS15};
    table["l2_norm"] = {makeL2Norm, Opset::iOS15};
    table["local_response_norm"] = {makeLocalResponseNorm, Opset::iOS15};
}

}  // namespace platform::ml::program
