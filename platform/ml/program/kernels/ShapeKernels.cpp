// Shape and layout operations: reshape (and the other views: reshape_like, expand_dims, squeeze,
// flatten2d), shape, transpose, tile, concat, split, stack. The operations that write values of
// their own (pad, fill, fill_like, range_1d, band_part) are in ShapeKernels+Fill.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace {

/// Operations whose result is the input's storage seen with another shape.
class ViewKernel : public Kernel {
public:
    // Returns true because compute supplies the output itself: the input's storage under the shape
    // that infer worked out for the output.
    bool allocatesOutputs() const override { return true; }
    void compute(const KernelCall& call) const override {
        // The shape comes from outputInfos, so every view uses the shape fixed during planning
        // rather than computing one at run time.
        call.outputs[0] = call.inputs[0]->reshaped(call.outputInfos[0].shape);
    }
};

class ReshapeKernel final : public ViewKernel {
public:
    explicit ReshapeKernel(Opset opset) : opset_(opset) {}

    // Reads the target shape from the constant value of the shape input when there is one. Without
    // a value, the only known fact is the output's rank, which is the length of the shape vector.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& shapeInput = inputs[1];
        requireIntegerVector(shapeInput, "shape");
        if (!shapeInput.hasValue()) {
            // shapeInput.shape[0] is the number of entries in the shape vector. Each of those
            // output dimensions stays unknown.
            if (shapeInput.rankKnown && shapeInput.shape[0] >= 0) {
                outputs[0] = ValueInfo{
                    x.dataType, Shape(static_cast<size_t>(shapeInput.shape[0]), kUnknownDimension), true, {}};
            } else {
                outputs[0] = ValueInfo::unknownRank(x.dataType);
            }
            return;
        }
        const std::vector<int64_t> target = toInt64(shapeInput.value);
        const auto length = static_cast<int64_t>(target.size());
        Shape shape(target.size());
        // Index of the single -1 entry, or -1 while none has been seen.
        int inferred = -1;
        for (size_t i = 0; i < target.size(); ++i) {
            const int64_t size = target[i];
            // A 0 entry copies a dimension of x. Before iOS17 it copies the dimension at the same
            // index and needs equal ranks. From iOS17 the target is aligned to x from the right,
            // and entries before x's first dimension become 1. Example: x [2,3,4] and target [6,0]
            // give j = 3-2+1 = 2, so the result is [6,4]. Under the older rule the same target
            // fails because 2 != 3.
            if (size == 0) {
                if (!x.rankKnown) {
                    shape[i] = kUnknownDimension;
                } else if (opset_ < Opset::iOS17) {
                    if (length != x.rank())
                        shapeError("a 0 in the shape needs as many entries as x has dimensions");
                    shape[i] = x.shape[i];
                } else {
                    const int64_t j = x.rank() - length + static_cast<int64_t>(i);
                    shape[i] = j >= 0 ? x.shape[static_cast<size_t>(j)] : 1;
                }
            } else if (size == -1) {
                if (inferred >= 0) shapeError("the shape has more than one -1");
                inferred = static_cast<int>(i);
                shape[i] = kUnknownDimension;
            } else if (size < 0) {
                shapeError("invalid size " + std::to_string(size) + " in the shape");
            } else {
                shape[i] = size;
            }
        }
        // The element count is known only when every dimension of x is known. Otherwise the -1
        // stays unknown and no count check is made.
        const auto count = x.hasFixedShape() ? elementCount(x.shape) : std::nullopt;
        // Solves the -1 as the count divided by the product of the other entries. Example: x
        // [2,3,4] has 24 elements, so [-1,6] gives 24/6 = 4. If any other entry is unknown, the -1
        // is left unknown too.
        if (inferred >= 0 && count) {
            int64_t others = 1;
            bool known = true;
            for (size_t i = 0; i < shape.size(); ++i) {
                if (static_cast<int>(i) == inferred) continue;
                if (shape[i] < 0) {
                    known = false;
                } else if (shape[i] != 0 && others > INT64_MAX / shape[i]) {
                    shapeError("the shape is too large");
                } else {
                    others *= shape[i];
                }
            }
            if (known) {
                // A zero product would leave the -1 undetermined, and a remainder means no whole
                // size fits. Both cases are reported as a failed reshape.
                if (others == 0 || *count % others != 0)
                    shapeError("cannot reshape " + shapeText(x.shape) + " to " + shapeText(target));
                shape[static_cast<size_t>(inferred)] = *count / others;
            }
        }
        // Final check once every size is known, including targets that have no -1. The product
        // must equal x's element count.
        if (count && isFullyKnown(shape)) {
            const auto target_count = elementCount(shape);
            if (!target_count || *target_count != *count)
                shapeError("cannot reshape " + shapeText(x.shape) + " to " + shapeText(target));
        }
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

private:
    Opset opset_;
};

// Declares the inputs in the order infer reads them, x then shape. The opset is passed on because
// it selects how a 0 entry is resolved.
std::unique_ptr<Kernel> makeReshape(KernelBuilder& builder) {
    builder.input("x");
    builder.input("shape");
    return std::make_unique<ReshapeKernel>(builder.opset());
}

/// reshape_like: x seen with a shape made of pieces of other tensors' shapes,
/// ref_tensors[i].shape[begins[i]:ends[i]] (to the end when end_masks[i]), concatenated.
class ReshapeLikeKernel final : public ViewKernel {
public:
    // Slice bounds into one reference tensor's shape. Negative begin and end count from that
    // tensor's rank. toEnd makes the slice run to the last dimension whatever end holds.
    struct Piece {
        int64_t begin = 0;
        int64_t end = 0;
        bool toEnd = false;
    };

    explicit ReshapeLikeKernel(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        Shape shape;
        for (size_t i = 0; i < pieces_.size(); ++i) {
            // The reference tensors follow x in the inputs, so piece i reads input 1 + i.
            const ValueInfo& reference = inputs[1 + i];
            if (!reference.rankKnown) {
                outputs[0] = ValueInfo::unknownRank(x.dataType);
                return;
            }
            const Piece& piece = pieces_[i];
            const int64_t rank = reference.rank();
            // Example: a reference of rank 4 with begin -2 and toEnd gives begin 2 and end 4,
            // which contributes its dimensions 2 and 3. An empty slice (end == begin) is allowed
            // and adds nothing.
            const int64_t begin = piece.begin < 0 ? piece.begin + rank : piece.begin;
            const int64_t end = piece.toEnd ? rank : (piece.end < 0 ? piece.end + rank : piece.end);
            if (begin < 0 || end < begin || end > rank)
                shapeError("ref_tensors[" + std::to_string(i) + "] of rank " + std::to_string(rank) +
                           " has no dimensions " + std::to_string(piece.begin) + ":" +
                           std::to_string(piece.end));
            shape.insert(shape.end(), reference.shape.begin() + begin, reference.shape.begin() + end);
        }
        // The element counts are compared only when both shapes are fully known. Unknown
        // dimensions pass through without a check.
        if (x.hasFixedShape() && isFullyKnown(shape) && elementCount(shape) != elementCount(x.shape))
            shapeError("cannot reshape " + shapeText(x.shape) + " to " + shapeText(shape));
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

private:
    std::vector<Piece> pieces_;
};

// Builds the pieces while planning, because the bounds must be known before infer runs.
std::unique_ptr<Kernel> makeReshapeLike(KernelBuilder& builder) {
    builder.input("x");
    const size_t count = builder.inputList("ref_tensors").size();
    // The bounds are tuples of literal scalars; read them from what planning knows.
    auto known = [&](std::string_view parameter) {
        std::vector<int64_t> values;
        for (int position : builder.inputList(parameter)) {
            const ValueInfo& info = builder.info(position);
            if (!info.hasValue() || info.value.elementCount() != 1 ||
                info.value.dataType() == DataType::string)
                builder.fail(std::string(parameter) + " must be a tuple of constant scalars");
            values.push_back(info.value.elementAsInt64(0));
        }
        if (values.size() != count)
            builder.fail(std::string(parameter) + " has " + std::to_string(values.size()) +
                         " entries, ref_tensors " + std::to_string(count));
        return values;
    };
    const std::vector<int64_t> begins = known("begins"), ends = known("ends"), masks = known("end_masks");
    std::vector<ReshapeLikeKernel::Piece> pieces(count);
    for (size_t i = 0; i < count; ++i)
        pieces[i] = {begins[i], ends[i], masks[i] != 0};
    return std::make_unique<ReshapeLikeKernel>(std::move(pieces));
}

class ExpandDimsKernel final : public ViewKernel {
public:
    explicit ExpandDimsKernel(std::vector<int64_t> axes) : axes_(std::move(axes)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        // Axes are normalized against the output rank, so -1 means the new last dimension.
        const int64_t rank = x.rank() + static_cast<int64_t>(axes_.size());
        std::set<int64_t> positions;
        for (int64_t axis : axes_)
            if (!positions.insert(normalizeAxis(axis, rank)).second) shapeError("axes are repeated");
        Shape shape;
        size_t next = 0;
        // Listed positions get a 1, and the remaining positions take x's dimensions in order.
        // Example: x [3,4] with axes [0,-1] gives rank 4, positions {0,3}, and shape [1,3,4,1].
        for (int64_t d = 0; d < rank; ++d)
            shape.push_back(positions.contains(d) ? 1 : x.shape[next++]);
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

private:
    std::vector<int64_t> axes_;
};

class SqueezeKernel final : public ViewKernel {
public:
    explicit SqueezeKernel(std::optional<std::vector<int64_t>> axes) : axes_(std::move(axes)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        std::set<int64_t> candidates;
        // Without axes, every dimension is a candidate for removal.
        if (axes_) {
            for (int64_t axis : *axes_)
                candidates.insert(normalizeAxis(axis, x.rank()));
        } else {
            for (int64_t d = 0; d < x.rank(); ++d)
                candidates.insert(d);
        }
        Shape shape;
        for (int64_t d = 0; d < x.rank(); ++d) {
            const int64_t size = x.shape[static_cast<size_t>(d)];
            // A candidate of unknown size could be 1 or not, so even the output's rank cannot be
            // known.
            if (candidates.contains(d) && size < 0) {
                // Whether this dimension goes depends on its size.
                outputs[0] = ValueInfo::unknownRank(x.dataType);
                return;
            }
            // Only candidates of size 1 are removed. A listed axis of any other known size is
            // kept, not rejected. Example: [1,3,1] with no axes gives [3].
            if (!(candidates.contains(d) && size == 1)) shape.push_back(size);
        }
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

private:
    std::optional<std::vector<int64_t>> axes_;
};

class Flatten2dKernel final : public ViewKernel {
public:
    explicit Flatten2dKernel(int64_t axis) : axis_(axis) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (!x.rankKnown) {
            // Even with x's rank unknown the output is rank 2, with both sizes unknown.
            outputs[0] = ValueInfo{x.dataType, {kUnknownDimension, kUnknownDimension}, true, {}};
            return;
        }
        const int64_t rank = x.rank();
        // axis may equal rank, and then the second dimension is the product of no dimensions,
        // which is 1.
        if (axis_ < -rank || axis_ > rank) shapeError("axis out of range");
        const auto axis = static_cast<size_t>(axis_ < 0 ? axis_ + rank : axis_);
        // Product of x's dimensions in [begin, end). Any unknown dimension makes the whole product
        // unknown. Example: [2,3,4] with axis 1 gives [2,12], and with axis -1 gives [6,4].
        auto part = [&](size_t begin, size_t end) {
            int64_t value = 1;
            for (size_t i = begin; i < end; ++i) {
                if (x.shape[i] < 0) return kUnknownDimension;
                value *= x.shape[i];
            }
            return value;
        };
        outputs[0] = ValueInfo{x.dataType, {part(0, axis), part(axis, x.shape.size())}, true, {}};
    }

private:
    int64_t axis_;
};

class ShapeOfKernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (!x.rankKnown) {
            // With x's rank unknown, the output is a vector of unknown length.
            outputs[0] = ValueInfo{DataType::int32, {kUnknownDimension}, true, {}};
            return;
        }
        outputs[0] = ValueInfo{DataType::int32, {x.rank()}, true, {}};
        // When x's shape is fully known, the result is attached as a constant value during
        // planning, so kernels that read it (such as reshape's shape input) can use it before
        // anything runs.
        if (x.hasFixedShape()) {
            std::vector<int32_t> sizes;
            for (int64_t size : x.shape) {
                // Planning rejects any dimension that int32 cannot hold.
                if (size > INT32_MAX) shapeError("dimension too large for int32");
                sizes.push_back(static_cast<int32_t>(size));
            }
            outputs[0].value = Tensor::fromInt32({x.rank()}, sizes);
        }
    }
    void compute(const KernelCall& call) const override {
        // At run time the shape comes from the actual input tensor, one int32 per dimension.
        const Shape& shape = call.inputs[0]->shape();
        int32_t* target = call.outputs[0].mutableData<int32_t>();
        for (size_t i = 0; i < shape.size(); ++i)
            target[i] = static_cast<int32_t>(shape[i]);
    }
};

class TransposeKernel final : public Kernel {
public:
    explicit TransposeKernel(std::vector<int64_t> perm) : perm_(std::move(perm)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        elementSize(x.dataType);
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        // Output dimension i is x's dimension perm[i]. Example: x [2,3,4] with perm [2,0,1] gives
        // [4,2,3].
        const auto perm = normalized(x.rank());
        Shape shape;
        for (int64_t p : perm)
            shape.push_back(x.shape[static_cast<size_t>(p)]);
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const auto perm = normalized(x.rank());
        // fp32 tensors whose last two axes swap take the tiled matrix path. All other cases use
        // the general strided gather.
        if (x.dataType() == DataType::float32 && swapsLastTwo(perm)) {
            transposeMatrices(x, call.outputs[0]);
            return;
        }
        // The output is walked in row-major order. Output axis i steps through the input by the
        // stride of input axis perm[i]. Example: x [2,3,4] has strides [12,4,1], so perm [2,0,1]
        // reads with strides [1,12,4].
        const Shape inputStrides = rowMajorStrides(x.shape());
        std::vector<int64_t> strides;
        for (int64_t p : perm)
            strides.push_back(inputStrides[static_cast<size_t>(p)]);
        stridedCopy(x.rawData(), 0, call.outputs[0].shape(), strides, call.outputs[0].mutableRawData(),
                    elementSize(x.dataType()));
    }

private:
    /// The last two axes exchanged, the others in place: a stack of matrices each transposed.
    static bool swapsLastTwo(const std::vector<int64_t>& perm) {
        const auto rank = static_cast<int64_t>(perm.size());
        // Example: [0,2,1] qualifies. [1,0,2] fails the check on the last two, and [1,0,3,2] fails
        // the identity check on the leading axes.
        if (rank < 2 || perm[static_cast<size_t>(rank - 2)] != rank - 1 ||
            perm[static_cast<size_t>(rank - 1)] != rank - 2)
            return false;
        for (int64_t axis = 0; axis + 2 < rank; ++axis)
            if (perm[static_cast<size_t>(axis)] != axis) return false;
        return true;
    }

    /// Each matrix of fp32 x transposed in tiles held in registers (an element-by-element gather
    /// would read a cache line for every element of a long column), the output's rows split over
    /// the pool.
    static void transposeMatrices(const Tensor& x, Tensor& output) {
        const Shape& shape = x.shape();
        const size_t rank = shape.size();
        const int64_t rows = shape[rank - 2], columns = shape[rank - 1];
        const int64_t matrices = product(shape, 0, rank - 2);
        // This return also keeps the division by columns and by rows below from seeing zero.
        if (rows == 0 || columns == 0 || matrices == 0) return;
        const float* source = x.data<float>();
        float* target = output.mutableData<float>();
        constexpr int64_t kGrainFloats = int64_t{1} << 16;
        // The work items are output rows, one per (matrix, column) pair, each rows floats long.
        // The grain aims for about 65536 floats per task.
        parallelFor(matrices * columns, std::max<int64_t>(1, kGrainFloats / rows), [&](int64_t begin, int64_t end) {
            // A range can cross matrix boundaries, so it is split at each matrix's last column.
            // Example: columns 5 and range [3,12) give matrix 0 columns 3..4, then matrix 1
            // columns 0..4, then matrix 2 columns 0..1.
            while (begin < end) {
                const int64_t matrix = begin / columns, first = begin % columns;
                const int64_t count = std::min(columns - first, end - begin);
                const int64_t offset = matrix * rows * columns;
                // Source rows are columns apart and output rows are rows apart. Output row first
                // of each matrix starts at first * rows.
                transposeFloats(source + offset + first, rows, count, columns, target + offset + first * rows, rows);
                begin += count;
            }
        });
    }

    // Checks perm against x's rank and resolves negative entries. It runs in both infer and
    // compute, so a tensor of another rank at run time is checked again.
    std::vector<int64_t> normalized(int64_t rank) const {
        if (static_cast<int64_t>(perm_.size()) != rank) shapeError("perm needs one entry per dimension");
        std::vector<int64_t> perm;
        std::set<int64_t> seen;
        for (int64_t p : perm_) {
            const int64_t axis = normalizeAxis(p, rank);
            // After normalization, -1 and rank-1 name the same axis, so the pair counts as a
            // repeat.
            if (!seen.insert(axis).second) shapeError("perm is not a permutation");
            perm.push_back(axis);
        }
        return perm;
    }

    std::vector<int64_t> perm_;
};

/// Writes `rowLength` elements of `width` bytes: the `inputLength` elements of `row` over and over
/// (`rowLength` is a multiple of `inputLength`), copied once and then doubled from the output itself.
void tileRow(const std::byte* row, int64_t inputLength, int64_t rowLength, size_t width, std::byte* target) {
    const size_t bytes = static_cast<size_t>(rowLength) * width;
    size_t done = static_cast<size_t>(inputLength) * width;
    // Copies the input once, then each step copies what is already written onto the end, doubling
    // the written part. Example: 3 elements to a row of 12 take copies of 3, 3 and 6.
    std::memcpy(target, row, done);
    while (done < bytes) {
        // step never exceeds done, so each memcpy reads only the part already written and the two
        // ranges do not overlap. The last step may be partial.
        const size_t step = std::min(done, bytes - done);
        std::memcpy(target + done, target, step);
        done += step;
    }
}

/// Writes each of the `count` elements of `width` bytes at `source` `times` times in a row.
template <typename Element>
void repeatElements(const Element* source, int64_t count, int64_t times, Element* target) {
    for (int64_t i = 0; i < count; ++i) {
        const Element value = source[i];
        // The run for element i starts at i * times, so runs lie end to end in input order.
        Element* run = target + i * times;
        for (int64_t j = 0; j < times; ++j)
            run[j] = value;
    }
}

void repeatEachElement(const std::byte* source, int64_t count, int64_t times, size_t width, std::byte* target) {
    // Widths of 1, 2, 4 and 8 bytes use typed stores. Any other width repeats each element with
    // tileRow, doubling from one copy.
    switch (width) {
        case 1:
            repeatElements(reinterpret_cast<const uint8_t*>(source), count, times, reinterpret_cast<uint8_t*>(target));
            return;
        case 2:
            repeatElements(reinterpret_cast<const uint16_t*>(source), count, times,
                           reinterpret_cast<uint16_t*>(target));
            return;
        case 4:
            repeatElements(reinterpret_cast<const uint32_t*>(source), count, times,
                           reinterpret_cast<uint32_t*>(target));
            return;
        case 8:
            repeatElements(reinterpret_cast<const uint64_t*>(source), count, times,
                           reinterpret_cast<uint64_t*>(target));
            return;
        default:
            for (int64_t i = 0; i < count; ++i)
                tileRow(source + static_cast<size_t>(i) * width, 1, times, width,
                        target + static_cast<size_t>(i * times) * width);
    }
}

class TileKernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& reps = inputs[1];
        elementSize(x.dataType);
        requireIntegerVector(reps, "reps");
        // Without x's rank nothing is known about the output. With the rank known, each dimension
        // stays unknown unless reps is constant.
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        Shape shape(x.shape.size(), kUnknownDimension);
        if (reps.hasValue()) {
            const auto values = toInt64(reps.value);
            if (static_cast<int64_t>(values.size()) != x.rank())
                shapeError("reps needs one entry per dimension");
            for (size_t i = 0; i < values.size(); ++i) {
                // A rep of 0 is rejected along with negative ones, so a tiled dimension is never
                // smaller than its input.
                if (values[i] < 1) shapeError("reps must be positive");
                // A known x dimension times its rep gives the output dimension. Example: [2,3]
                // with reps [2,1] gives [4,3]. An unknown x dimension stays unknown.
                if (x.shape[i] >= 0) {
                    if (x.shape[i] > 0 && values[i] > INT64_MAX / x.shape[i])
                        shapeError("tiled shape too large");
                    shape[i] = x.shape[i] * values[i];
                }
            }
        }
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        Tensor& y = call.outputs[0];
        const size_t width = elementSize(x.dataType());
        // Returning on an empty output also keeps rowLength from being 0 in the divisions below.
        if (y.elementCount() == 0) return;
        // A rank-0 x gives a one-element output, so a single element is copied.
        if (x.rank() == 0) {
            std::memcpy(y.mutableRawData(), x.rawData(), width);
            return;
        }
        const Shape& in = x.shape();
        const Shape& out = y.shape();
        const Shape inputStrides = rowMajorStrides(in);
        const size_t rank = in.size();
        const int64_t rowLength = out.back();
        const auto* source = static_cast<const std::byte*>(x.rawData());
        constexpr int64_t kRangeElements = int64_t{1} << 15;
        // The test requires that every leading output dimension equals the input's, so only the
        // last axis was tiled. Example: in [2,3,1] and out [2,3,4] repeat each of the 6 elements 4
        // times.
        if (in.back() == 1 && std::equal(in.begin(), in.end() - 1, out.begin())) {
            // Only a last axis of one element repeats: every element `rowLength` times in a row
            // (an upsampling by repetition), where rows of copies would cost a call per element.
            auto* target = static_cast<std::byte*>(y.mutableRawData());
            // Each task takes about 32768 output elements. Input element begin maps to output
            // element begin * rowLength.
            parallelFor(x.elementCount(), std::max<int64_t>(1, kRangeElements / rowLength),
                        [&](int64_t begin, int64_t end) {
                            repeatEachElement(source + static_cast<size_t>(begin) * width, end - begin,
                                              rowLength, width,
                                              target + static_cast<size_t>(begin * rowLength) * width);
                        });
            return;
        }
        // Output rows in ranges on the pool, each range from the counter of its first row.
        const int64_t rows = y.elementCount() / rowLength;
        parallelFor(rows, std::max<int64_t>(1, kRangeElements / rowLength), [&](int64_t begin, int64_t end) {
            std::vector<int64_t> counter(rank, 0);
            // The counter is the mixed-radix split of the range's first row over the output's
            // leading dimensions. Example: out [4,6,8] with begin 10 gives counter [1,4]. With in
            // [2,3,4] and strides [12,4,1], the source row starts at (1%2)*12 + (4%3)*4 = 16.
            for (int64_t rest = begin, d = static_cast<int64_t>(rank) - 2; d >= 0; --d) {
                counter[static_cast<size_t>(d)] = rest % out[static_cast<size_t>(d)];
                rest /= out[static_cast<size_t>(d)];
            }
            auto* target =
                static_cast<std::byte*>(y.mutableRawData()) + static_cast<size_t>(begin * rowLength) * width;
            for (int64_t row = begin; row < end; ++row) {
                int64_t offset = 0;
                for (size_t d = 0; d + 1 < rank; ++d)
                    offset += (counter[d] % in[d]) * inputStrides[d];
                // rowLength is a multiple of in.back(), since the last output dimension is the
                // input's times its rep, as tileRow requires.
                tileRow(source + static_cast<size_t>(offset) * width, in.back(), rowLength, width, target);
                target += static_cast<size_t>(rowLength) * width;
                // Advances the counter like an odometer, carrying from the second-to-last axis
                // toward axis 0. The last axis is never counted because each row covers all of it.
                for (size_t d = rank - 1; d > 0;) {
                    --d;
                    if (++counter[d] < out[d]) break;
                    counter[d] = 0;
                }
            }
        });
    }
};

class ConcatKernel final : public Kernel {
public:
    ConcatKernel(int64_t axis, bool interleave) : axis_(axis), interleave_(interleave) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        if (inputs.empty()) shapeError("concat needs at least one value");
        const ValueInfo& first = inputs[0];
        elementSize(first.dataType);
        // A value of unknown rank makes the output rank unknown, but the type check still runs on
        // the values before it.
        for (const auto& input : inputs) {
            if (input.dataType != first.dataType) shapeError("values differ in type");
            if (!input.rankKnown) {
                outputs[0] = ValueInfo::unknownRank(first.dataType);
                return;
            }
            if (input.rank() != first.rank()) shapeError("values differ in rank");
        }
        if (first.rank() < 1) shapeError("values must have rank 1 or more");
        // Axis normalization needs a rank of at least 1, which is why rank 0 is rejected first.
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, first.rank()));
        Shape shape = first.shape;
        int64_t total = 0;
        for (const auto& input : inputs) {
            for (size_t d = 0; d < shape.size(); ++d) {
                // Dimensions other than the axis must agree wherever both are known, and unknown
                // entries are filled from later values. With interleave the axis is checked too,
                // since every value contributes the same size along it.
                if (d == axis && !interleave_) continue;
                if (shape[d] < 0) {
                    shape[d] = input.shape[d];
                } else if (input.shape[d] >= 0 && input.shape[d] != shape[d]) {
                    shapeError("values differ in shape: " + shapeText(first.shape) + " and " +
                               shapeText(input.shape));
                }
            }
            // Sums the sizes along the axis. Once one is unknown, total goes negative and stays
            // unknown.
            if (total >= 0) total = input.shape[axis] < 0 ? kUnknownDimension : total + input.shape[axis];
        }
        // Interleaving n values of axis size s gives n * s. Example: two [2,3] values on axis 1
        // give [2,6], the same shape as a plain concat but in another order.
        if (interleave_) {
            shape[axis] =
                shape[axis] < 0 ? kUnknownDimension : shape[axis] * static_cast<int64_t>(inputs.size());
        } else {
            shape[axis] = total;
        }
        outputs[0] = ValueInfo{first.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& first = *call.inputs[0];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, first.rank()));
        const size_t width = elementSize(first.dataType());
        const Shape& out = call.outputs[0].shape();
        // outer counts the blocks before the axis and inner the elements after it. Each input
        // contributes contiguous runs of size * inner elements per outer index.
        const int64_t outer = product(out, 0, axis);
        const int64_t inner = product(out, axis + 1, out.size());
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        const int64_t total = out[axis];
        if (interleave_) {
            const auto n = static_cast<int64_t>(call.inputs.size());
            const int64_t size = first.shape()[axis];
            const size_t chunk = static_cast<size_t>(inner) * width;
            // Output slice i * n + j along the axis is slice i of value j. Example: two values a
            // and b of axis size 3 produce a0 b0 a1 b1 a2 b2.
            for (int64_t o = 0; o < outer; ++o)
                for (int64_t i = 0; i < size; ++i)
                    for (int64_t j = 0; j < n; ++j)
                        std::memcpy(
                            target + static_cast<size_t>((o * total + i * n + j) * inner) * width,
                            static_cast<const std::byte*>(call.inputs[static_cast<size_t>(j)]->rawData()) +
                                static_cast<size_t>((o * size + i) * inner) * width,
                            chunk);
            return;
        }
        // position is where the current value starts along the output axis. Example: sizes 1 and 2
        // with inner 4 put value 0 at (o*3 + 0)*4 and value 1 at (o*3 + 1)*4 in each outer block.
        int64_t position = 0;
        for (const Tensor* input : call.inputs) {
            const int64_t size = input->shape()[axis];
            const size_t chunk = static_cast<size_t>(size * inner) * width;
            const auto* source = static_cast<const std::byte*>(input->rawData());
            if (chunk > 0)
                for (int64_t o = 0; o < outer; ++o)
                    copyBytes(target + static_cast<size_t>((o * total + position) * inner) * width,
                              source + static_cast<size_t>(o) * chunk, chunk);
            position += size;
        }
    }

private:
    int64_t axis_;
    bool interleave_;
};

std::unique_ptr<Kernel> makeConcat(KernelBuilder& builder) {
    builder.inputList("values");
    // interleave is optional and defaults to false. axis has no default.
    return std::make_unique<ConcatKernel>(builder.intParameter("axis"),
                                          builder.boolParameter("interleave", false));
}

class SplitKernel final : public Kernel {
public:
    SplitKernel(int64_t axis, int64_t parts, std::vector<int64_t> sizes)
        : axis_(axis), parts_(parts), sizes_(std::move(sizes)) {}

    // One output per part. makeSplit keeps this between 1 and 4096.
    size_t outputCount() const override { return static_cast<size_t>(parts_); }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        elementSize(x.dataType);
        if (!x.rankKnown) {
            for (auto& output : outputs)
                output = ValueInfo::unknownRank(x.dataType);
            return;
        }
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        const int64_t size = x.shape[axis];
        for (int64_t k = 0; k < parts_; ++k) {
            Shape shape = x.shape;
            // Explicit sizes apply even when x's size along the axis is unknown. Without them the
            // axis divides evenly, or stays unknown when x's size is unknown.
            if (!sizes_.empty()) {
                shape[axis] = sizes_[static_cast<size_t>(k)];
            } else if (size >= 0) {
                if (size % parts_ != 0)
                    shapeError("size " + std::to_string(size) + " does not split into " +
                               std::to_string(parts_) + " equal parts");
                shape[axis] = size / parts_;
            }
            outputs[static_cast<size_t>(k)] = ValueInfo{x.dataType, shape, true, {}};
        }
        // The sizes must sum to x's size along the axis once it is known. Example: size 10 accepts
        // [3,7] and rejects [3,6].
        if (!sizes_.empty() && size >= 0) {
            int64_t sum = 0;
            for (int64_t part : sizes_)
                sum += part;
            if (sum != size)
                shapeError("split_sizes add up to " + std::to_string(sum) + ", not " + std::to_string(size));
        }
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        const size_t width = elementSize(x.dataType());
        const int64_t outer = product(x.shape(), 0, axis);
        const int64_t inner = product(x.shape(), axis + 1, x.shape().size());
        const int64_t total = x.shape()[axis];
        const auto* source = static_cast<const std::byte*>(x.rawData());
        int64_t position = 0;
        // The reverse of concat. Each output takes, from every outer block of x, the run starting
        // at its own position along the axis.
        for (Tensor& output : call.outputs) {
            const int64_t size = output.shape()[axis];
            const size_t chunk = static_cast<size_t>(size * inner) * width;
            auto* target = static_cast<std::byte*>(output.mutableRawData());
            if (chunk > 0)
                for (int64_t o = 0; o < outer; ++o)
                    copyBytes(target + static_cast<size_t>(o) * chunk,
                              source + static_cast<size_t>((o * total + position) * inner) * width, chunk);
            position += size;
        }
    }

private:
    int64_t axis_;
    int64_t parts_;
    std::vector<int64_t> sizes_;
};

std::unique_ptr<Kernel> makeSplit(KernelBuilder& builder) {
    builder.input("x");
    const int64_t axis = builder.intParameter("axis");
    std::vector<int64_t> sizes;
    int64_t parts;
    // split_sizes is checked first, so it takes precedence when both parameters are given. The
    // number of parts is then its length.
    if (builder.has("split_sizes")) {
        sizes = builder.intsParameter("split_sizes");
        for (int64_t size : sizes)
            if (size < 0) builder.fail("split_sizes must not be negative");
        parts = static_cast<int64_t>(sizes.size());
    } else if (builder.has("num_splits")) {
        parts = builder.intParameter("num_splits");
    } else {
        builder.fail("split needs num_splits or split_sizes");
    }
    if (parts < 1 || parts > 4096) builder.fail("invalid number of parts");
    return std::make_unique<SplitKernel>(axis, parts, std::move(sizes));
}

class StackKernel final : public Kernel {
public:
    explicit StackKernel(int64_t axis) : axis_(axis) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        if (inputs.empty()) shapeError("stack needs at least one value");
        const ValueInfo& first = inputs[0];
        elementSize(first.dataType);
        Shape shape = first.shape;
        // All values must share type and rank. Known dimensions must match, and unknown ones are
        // filled from any value that knows them.
        for (const auto& input : inputs) {
            if (input.dataType != first.dataType) shapeError("values differ in type");
            if (!input.rankKnown) {
                outputs[0] = ValueInfo::unknownRank(first.dataType);
                return;
            }
            if (input.rank() != first.rank()) shapeError("values differ in rank");
            for (size_t d = 0; d < shape.size(); ++d) {
                if (shape[d] < 0) {
                    shape[d] = input.shape[d];
                } else if (input.shape[d] >= 0 && input.shape[d] != shape[d]) {
                    shapeError("values differ in shape");
                }
            }
        }
        // The new axis is normalized against rank + 1 because the output has one more dimension.
        // Example: three [2,3] values on axis 1 give [2,3,3].
        const int64_t axis = normalizeAxis(axis_, first.rank() + 1);
        shape.insert(shape.begin() + axis, static_cast<int64_t>(inputs.size()));
        outputs[0] = ValueInfo{first.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& first = *call.inputs[0];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, first.rank() + 1));
        const size_t width = elementSize(first.dataType());
        // outer is the product of the dimensions before the axis, and chunk is the bytes of
        // everything from the axis on. Example: on axis 0, outer is 1 and each value is copied
        // whole, one after another.
        const int64_t outer = product(first.shape(), 0, axis);
        const size_t chunk = static_cast<size_t>(product(first.shape(), axis, first.shape().size())) * width;
        const auto n = call.inputs.size();
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        if (chunk == 0) return;
        // Output block o * n + j is block o of value j.
        for (int64_t o = 0; o < outer; ++o)
            for (size_t j = 0; j < n; ++j)
                std::memcpy(
                    target + (static_cast<size_t>(o) * n + j) * chunk,
                    static_cast<const std::byte*>(call.inputs[j]->rawData()) + static_cast<size_t>(o) * chunk,
                    chunk);
    }

private:
    int64_t axis_;
};

std::unique_ptr<Kernel> makeStack(KernelBuilder& builder) {
    builder.inputList("values");
    return std::make_unique<StackKernel>(builder.intParameter("axis"));
}

}  // namespace

namespace {

class FixedViewKernel final : public ViewKernel {
public:
    // The output shape is fixed when the kernel is built, whatever shape the input has. Only the
    // data type comes from the input.
    explicit FixedViewKernel(Shape shape) : shape_(std::move(shape)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        // The shape is taken as given: unlike reshape, no element count is compared with the
        // input's.
        outputs[0] = ValueInfo{inputs[0].dataType, shape_, true, {}};
    }

private:
    Shape shape_;
};

}  // namespace

std::unique_ptr<Kernel> makeView(const Shape& shape) {
    return std::make_unique<FixedViewKernel>(shape);
}

// Each factory declares its inputs in the order its kernel's infer reads them and reads any
// parameters. Each entry also pairs a factory with an opset, iOS16 for reshape_like and iOS15 for
// the rest.
void registerShapeKernels(KernelTable& table) {
    table["reshape"] = {makeReshape, Opset::iOS15};
    table["reshape_like"] = {makeReshapeLike, Opset::iOS16};
    table["expand_dims"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                                b.input("x");
                                return std::make_unique<ExpandDimsKernel>(b.intsParameter("axes"));
                            },
                            Opset::iOS15};
    table["squeeze"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                            b.input("x");
                            std::optional<std::vector<int64_t>> axes;
                            // With no axes parameter, squeeze considers every dimension.
                            if (b.has("axes")) axes = b.intsParameter("axes");
                            return std::make_unique<SqueezeKernel>(std::move(axes));
                        },
                        Opset::iOS15};
    table["flatten2d"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                              b.input("x");
                              // axis defaults to 1, so a rank-2 input keeps its shape.
                              return std::make_unique<Flatten2dKernel>(b.intParameter("axis", 1));
                          },
                          Opset::iOS15};
    table["shape"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                          b.input("x");
                          return std::make_unique<ShapeOfKernel>();
                      },
                      Opset::iOS15};
    table["transpose"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                              b.input("x");
                              return std::make_unique<TransposeKernel>(b.intsParameter("perm"));
                          },
                          Opset::iOS15};
    table["tile"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                         b.input("x");
                         b.input("reps");
                         return std::make_unique<TileKernel>();
                     },
                     Opset::iOS15};
    table["concat"] = {makeConcat, Opset::iOS15};
    table["split"] = {makeSplit, Opset::iOS15};
    table["stack"] = {makeStack, Opset::iOS15};
}

}  // namespace platform::ml::program
