// reduce_*, reduce_argmax/argmin, topk and cumsum.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <ranges>
#include <set>

#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Input elements per parallel chunk of a reduction.
constexpr int64_t kReductionGrain = int64_t{1} << 17;

// Selects the arithmetic of ReduceKernel; reduceFloats handles every member, while reduceIntegers
// keeps sum, mean, product, maximum and minimum in integers and sends the rest through
// reduceFloats.
enum class Reduction { sum, mean, product, maximum, minimum, sumSquare, l1Norm, l2Norm, logSum, logSumExp };

// Returns the sorted, distinct axes to reduce. An absent list means every axis 0 … rank−1, while a
// present but empty list yields no axes. consecutiveRun relies on the sorting, both for
// binary_search and for front() being the first reduced axis.
std::vector<int64_t> reductionAxes(const std::optional<std::vector<int64_t>>& axes, int64_t rank) {
    std::vector<int64_t> result;
    if (!axes) {
        for (int64_t i = 0; i < rank; ++i)
            result.push_back(i);
        return result;
    }
    std::set<int64_t> seen;
    for (int64_t axis : *axes) {
        const int64_t normal = normalizeAxis(axis, rank);
        // Axes are compared after normalizeAxis, so two spellings of the same axis are reduced
        // once.
        if (seen.insert(normal).second) result.push_back(normal);
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Drops each reduced dimension, or keeps it as size 1 with keepDims; e.g. shape [2,3,4] with axes
// {1} gives [2,4], or [2,1,4] with keepDims.
Shape reducedShape(const Shape& shape, const std::vector<int64_t>& axes, bool keepDims) {
    Shape result;
    for (size_t d = 0; d < shape.size(); ++d) {
        const bool reduced = std::find(axes.begin(), axes.end(), static_cast<int64_t>(d)) != axes.end();
        if (!reduced) {
            result.push_back(shape[d]);
        } else if (keepDims) {
            result.push_back(1);
        }
    }
    return result;
}

// Reduces x over a set of axes with one Reduction; axes_ and keepDims_ are fixed at build time,
// and the axes are normalized against the tensor's rank on every infer and compute.
class ReduceKernel final : public Kernel {
public:
    ReduceKernel(Reduction reduction, std::optional<std::vector<int64_t>> axes, bool keepDims)
        : reduction_(reduction), axes_(std::move(axes)), keepDims_(keepDims) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireType(x, {DataType::float16, DataType::float32, DataType::int32}, "x");
        // With the rank unknown, neither the axes nor the result shape can be resolved, so only
        // the type is passed on.
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        const auto axes = reductionAxes(axes_, x.rank());
        outputs[0] = ValueInfo{x.dataType, reducedShape(x.shape, axes, keepDims_), true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const std::vector<int64_t> axes = reductionAxes(axes_, x.rank());
        // When the elements of each output lie side by side, the reduction skips splitAxes and
        // walks a plain index range.
        if (const std::optional<int64_t> run = consecutiveRun(x.shape(), axes)) {
            computeRuns(x, call.outputs[0], *run);
            return;
        }
        // splitAxes supplies, in kept, the start offset of each output and, in reduced, the
        // offsets of its elements relative to that start, shared by all outputs.
        const AxisSplit split = splitAxes(x.shape(), axes);
        // Outputs are split across the pool, each chunk about kReductionGrain input elements.
        const auto outputs = static_cast<int64_t>(split.kept.size());
        // The grain counts outputs per chunk: kReductionGrain divided by the reduced count, never
        // below 1; e.g. 1024 reduced elements give chunks of 128 outputs.
        const int64_t grain = std::max<int64_t>(
            1, kReductionGrain / std::max<int64_t>(1, static_cast<int64_t>(split.reduced.size())));
        reduceOutputs(
            x, call.outputs[0], outputs, grain, [&](int64_t o) { return split.kept[static_cast<size_t>(o)]; },
            split.reduced);
    }

private:
    /// The length of each output's run of input elements when those lie side by side (every axis
    /// after the first reduced one is reduced or of size 1), so that output o reduces elements
    /// o·run … o·run + run − 1 in order, as the offsets of splitAxes would list them; none otherwise.
    static std::optional<int64_t> consecutiveRun(const Shape& shape, const std::vector<int64_t>& axes) {
        // No axes means there is no run; the general path takes the call.
        if (axes.empty()) return std::nullopt;
        int64_t run = 1;
        // Walks from the first reduced axis to the last dimension, and a kept dimension of size 1
        // does not break the run. E.g. shape [2,3,4] with axes {1,2} gives 3·4 = 12, shape [2,3,1]
        // with axes {1} gives 3, and shape [2,3] with axes {0} gives none because dimension 1 is
        // kept with size 3.
        for (auto d = static_cast<size_t>(axes.front()); d < shape.size(); ++d) {
            const bool reduced = std::binary_search(axes.begin(), axes.end(), static_cast<int64_t>(d));
            if (!reduced && shape[d] != 1) return std::nullopt;
            run *= shape[d];
        }
        return run;
    }

    /// Reduces runs of `run` consecutive elements (small reductions in a decoder step make no offset
    /// tables); the arithmetic, and its order, is that of the general path.
    void computeRuns(const Tensor& x, Tensor& y, int64_t run) const {
        // The grain is outputs per chunk, so each chunk covers about kReductionGrain input
        // elements; e.g. run 12 gives 131072 / 12 = 10922 outputs per chunk.
        const int64_t grain = std::max<int64_t>(1, kReductionGrain / std::max<int64_t>(1, run));
        // Output o starts at o·run and reads offsets 0 … run−1 from there.
        reduceOutputs(
            x, y, y.elementCount(), grain, [run](int64_t o) { return o * run; },
            std::views::iota(int64_t{0}, run));
    }

    /// y[o] = the reduction of x's elements at first(o) + each of `offsets`, outputs spread over the pool
    /// in chunks of at least `grain`.
    template <class First, class Offsets>
    void reduceOutputs(const Tensor& x, Tensor& y, int64_t outputs, int64_t grain, const First& first,
                       const Offsets& offsets) const {
        // int32 reads and writes the buffers directly; the other types pass through FloatInput and
        // FloatOutput as float and are accumulated in double by reduceFloats.
        if (x.dataType() == DataType::int32) {
            const int32_t* source = x.data<int32_t>();
            int32_t* target = y.mutableData<int32_t>();
            // Each output index falls in exactly one chunk, so the chunks never write the same
            // element.
            parallelFor(outputs, grain, [&](int64_t begin, int64_t end) {
                for (int64_t o = begin; o < end; ++o)
                    target[o] = reduceIntegers(source + first(o), offsets);
            });
            return;
        }
        FloatInput in(x);
        FloatOutput out(y);
        const float* source = in.data();
        float* target = out.data();
        parallelFor(outputs, grain, [&](int64_t begin, int64_t end) {
            for (int64_t o = begin; o < end; ++o)
                target[o] = static_cast<float>(reduceFloats(source + first(o), offsets));
        });
        // finish runs only after parallelFor has returned, once every output value has been
        // stored.
        out.finish();
    }

    template <class Offsets>
    double reduceFloats(const float* base, const Offsets& offsets) const {
        // count is used only by mean; with no offsets, mean divides 0 by 0 and gives NaN.
        const auto count = static_cast<double>(offsets.size());
        double result = 0;
        switch (reduction_) {
            case Reduction::sum:
            case Reduction::mean:
            case Reduction::logSum:
                for (int64_t offset : offsets)
                    result += base[offset];
                if (reduction_ == Reduction::mean) return result / count;
                // logSum takes the log of the plain sum, so a negative sum gives NaN and a zero
                // sum gives −∞.
                if (reduction_ == Reduction::logSum) return std::log(result);
                return result;
            case Reduction::product:
                result = 1;
                for (int64_t offset : offsets)
                    result *= base[offset];
                return result;
            case Reduction::maximum:
                // fmax skips NaN operands, so NaN elements are ignored, and all-NaN or empty
                // inputs give −∞.
                result = -INFINITY;
                for (int64_t offset : offsets)
                    result = std::fmax(result, base[offset]);
                return result;
            case Reduction::minimum:
                // fmin skips NaN operands the same way; all-NaN or empty inputs give +∞.
                result = INFINITY;
                for (int64_t offset : offsets)
                    result = std::fmin(result, base[offset]);
                return result;
            case Reduction::sumSquare:
            case Reduction::l2Norm:
                for (int64_t offset : offsets)
                    result += static_cast<double>(base[offset]) * base[offset];
                return reduction_ == Reduction::l2Norm ? std::sqrt(result) : result;
            case Reduction::l1Norm:
                for (int64_t offset : offsets)
                    result += std::fabs(base[offset]);
                return result;
            // Subtracts the maximum before exp so that no term exceeds 1; e.g. {1000, 1000} gives
            // 1000 + log 2 instead of overflowing in exp(1000).
            case Reduction::logSumExp: {
                double maximum = -INFINITY;
                for (int64_t offset : offsets)
                    maximum = std::fmax(maximum, base[offset]);
                // An infinite maximum is returned as is: −∞ when the input is empty or every
                // element is −∞, and +∞ when any element is +∞.
                if (!std::isfinite(maximum)) return maximum;
                for (int64_t offset : offsets)
                    result += std::exp(base[offset] - maximum);
                return maximum + std::log(result);
            }
        }
        return result;
    }

    template <class Offsets>
    int32_t reduceIntegers(const int32_t* base, const Offsets& offsets) const {
        switch (reduction_) {
            case Reduction::sum:
            case Reduction::mean: {
                // Accumulates in int64 and narrows only at the end, through uint32, so the result
                // is the true sum modulo 2^32.
                int64_t sum = 0;
                for (int64_t offset : offsets)
                    sum += base[offset];
                // Mean divides the int64 sum and truncates toward zero, e.g. {−3, −4} gives −7 / 2
                // = −3; no elements give 0.
                if (reduction_ == Reduction::mean)
                    sum = offsets.empty() ? 0 : sum / static_cast<int64_t>(offsets.size());
                return static_cast<int32_t>(static_cast<uint32_t>(sum));
            }
            case Reduction::product: {
                // Multiplies in uint32, so overflow wraps modulo 2^32 rather than overflowing a
                // signed type.
                uint32_t product = 1;
                for (int64_t offset : offsets)
                    product *= static_cast<uint32_t>(base[offset]);
                return static_cast<int32_t>(product);
            }
            case Reduction::maximum: {
                // Starts from the int32 extreme, which is also the result when there are no
                // elements.
                int32_t result = std::numeric_limits<int32_t>::min();
                for (int64_t offset : offsets)
                    result = std::max(result, base[offset]);
                return result;
            }
            case Reduction::minimum: {
                int32_t result = std::numeric_limits<int32_t>::max();
                for (int64_t offset : offsets)
                    result = std::min(result, base[offset]);
                return result;
            }
            // sumSquare, l1Norm, l2Norm, logSum and logSumExp copy the elements into a dense float
            // array, run reduceFloats over offsets 0 … n−1 and truncate toward zero; e.g. l2Norm
            // of {3, 4} gives 5, and logSum of {1, 1} gives log 2 ≈ 0.69, which becomes 0.
            default: {
                std::vector<float> values;
                values.reserve(offsets.size());
                for (int64_t offset : offsets)
                    values.push_back(static_cast<float>(base[offset]));
                std::vector<int64_t> dense(offsets.size());
                std::iota(dense.begin(), dense.end(), 0);
                const double value = reduceFloats(values.data(), dense);
                // NaN and infinities become 0; finite values are clamped into the int32 range
                // before the conversion.
                if (!std::isfinite(value)) return 0;
                return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
            }
        }
    }

    Reduction reduction_;
    // Absent means every axis; the axes stay unnormalized because the rank comes only from the
    // input.
    std::optional<std::vector<int64_t>> axes_;
    bool keepDims_;
};

// Builds a ReduceKernel for one Reduction; axes are read only when given, and keep_dims defaults
// to false.
template <Reduction reduction>
std::unique_ptr<Kernel> makeReduce(KernelBuilder& builder) {
    builder.input("x");
    std::optional<std::vector<int64_t>> axes;
    if (builder.has("axes")) axes = builder.intsParameter("axes");
    return std::make_unique<ReduceKernel>(reduction, std::move(axes),
                                          builder.boolParameter("keep_dims", false));
}

/// Values of a numeric tensor as doubles, for comparisons.
std::vector<double> valuesOf(const Tensor& tensor) {
    std::vector<double> values(static_cast<size_t>(tensor.elementCount()));
    // Float types go through FloatInput; integer types use elementAsDouble per element, and each
    // accepted integer type fits exactly in a double.
    if (tensor.dataType() == DataType::float32 || tensor.dataType() == DataType::float16) {
        const FloatInput in(tensor);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = in.data()[i];
    } else {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = tensor.elementAsDouble(static_cast<int64_t>(i));
    }
    return values;
}

/// Whether a comes before b in the order "largest first" (or "smallest first"); NaN counts
/// as larger than everything.
bool before(double a, double b, bool largestFirst) {
    const bool aNan = std::isnan(a), bNan = std::isnan(b);
    // largestFirst puts a NaN before any number, and smallest-first puts any number before a NaN;
    // two NaNs are never before each other, so they tie.
    if (aNan || bNan) return largestFirst ? (aNan && !bNan) : (!aNan && bNan);
    return largestFirst ? a > b : a < b;
}

// Types accepted by reduce_argmax, reduce_argmin and topk.
void requireSortable(const ValueInfo& x) {
    requireType(x,
                {DataType::float16, DataType::float32, DataType::int32, DataType::int8, DataType::uint8,
                 DataType::int16, DataType::uint16},
                "x");
}

// Maps an index dtype name to int32 or uint16; any other name goes to shapeError.
DataType indexType(const std::string& name) {
    if (name == "int32") return DataType::int32;
    if (name == "uint16") return DataType::uint16;
    shapeError("unknown index type " + name);
}

// Writes index at a flat element position, as uint16 when the tensor is uint16 and as int32
// otherwise.
void storeIndex(Tensor& tensor, int64_t position, int64_t index) {
    if (tensor.dataType() == DataType::uint16) {
        tensor.mutableData<uint16_t>()[position] = static_cast<uint16_t>(index);
    } else {
        tensor.mutableData<int32_t>()[position] = static_cast<int32_t>(index);
    }
}

// Finds, along one axis, the position of the largest element (maximum_) or the smallest for every
// combination of the other indices, stored in indexType_.
class ArgReduceKernel final : public Kernel {
public:
    ArgReduceKernel(bool maximum, int64_t axis, bool keepDims, DataType indexType)
        : maximum_(maximum), axis_(axis), keepDims_(keepDims), indexType_(indexType) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireSortable(x);
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(indexType_);
            return;
        }
        const int64_t axis = normalizeAxis(axis_, x.rank());
        outputs[0] = ValueInfo{indexType_, reducedShape(x.shape, {axis}, keepDims_), true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        const int64_t size = x.shape()[axis];
        // x is viewed as [outer, size, inner]; e.g. shape [2,3,4] with axis 1 gives outer 2, size
        // 3 and inner 4.
        const int64_t inner = product(x.shape(), axis + 1, x.shape().size());
        const int64_t outer = product(x.shape(), 0, axis);
        const std::vector<double> values = valuesOf(x);
        Tensor& y = call.outputs[0];
        // The grain divides kReductionGrain by the axis length, so each chunk scans about as many
        // elements as a reduction chunk.
        parallelFor(
            outer * inner, std::max<int64_t>(1, kReductionGrain / std::max<int64_t>(size, 1)),
            [&](int64_t begin, int64_t end) {
                for (int64_t row = begin; row < end; ++row) {
                    // row = o·inner + i is also the output's flat index, since the output only
                    // drops the axis or keeps it as 1; e.g. in the example, row 5 gives o 1 and i
                    // 1 and compares elements 13, 17 and 21.
                    const int64_t o = row / inner, i = row % inner;
                    int64_t best = 0;
                    // Only a strictly better element replaces best, so ties keep the first
                    // position. A NaN wins argmax at its first occurrence and loses argmin to any
                    // number.
                    for (int64_t j = 1; j < size; ++j)
                        if (before(values[static_cast<size_t>((o * size + j) * inner + i)],
                                   values[static_cast<size_t>((o * size + best) * inner + i)], maximum_))
                            best = j;
                    storeIndex(y, row, best);
                }
            });
    }

private:
    bool maximum_;
    int64_t axis_;
    bool keepDims_;
    DataType indexType_;
};

// Before iOS17 indices are always int32; from iOS17, output_dtype picks int32 (the default) or
// uint16. The axis defaults to −1.
template <bool maximum>
std::unique_ptr<Kernel> makeArgReduce(KernelBuilder& builder) {
    builder.input("x");
    const DataType type = builder.opset() >= Opset::iOS17
                              ? indexType(builder.stringParameter("output_dtype", "int32"))
                              : DataType::int32;
    return std::make_unique<ArgReduceKernel>(maximum, builder.intParameter("axis", -1),
                                             builder.boolParameter("keep_dims", false), type);
}

// Selects the k largest elements along one axis, or with ascending the k smallest, in order, and
// optionally their positions along that axis.
class TopKKernel final : public Kernel {
public:
    TopKKernel(int64_t k, int64_t axis, bool ascending, bool returnIndices, DataType indexType)
        : k_(k), axis_(axis), ascending_(ascending), returnIndices_(returnIndices), indexType_(indexType) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireSortable(x);
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            if (returnIndices_) outputs[1] = ValueInfo::unknownRank(indexType_);
            return;
        }
        if (x.rank() < 1) shapeError("x must have rank 1 or more");
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        Shape shape = x.shape;
        // k_ = −1 leaves the axis length as is, so every element comes out sorted; an unknown axis
        // length skips the bound check.
        if (k_ >= 0) {
            if (shape[axis] >= 0 && k_ > shape[axis])
                shapeError("k = " + std::to_string(k_) + " exceeds the axis size " +
                           std::to_string(shape[axis]));
            shape[axis] = k_;
        }
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
        if (returnIndices_) outputs[1] = ValueInfo{indexType_, shape, true, {}};
    }

    size_t outputCount() const override { return returnIndices_ ? 2 : 1; }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, x.rank()));
        const int64_t size = x.shape()[axis];
        // k is read from the prepared output shape, so k_ = −1 resolves here to the full axis
        // length.
        const int64_t k = call.outputs[0].shape()[axis];
        const int64_t inner = product(x.shape(), axis + 1, x.shape().size());
        const int64_t outer = product(x.shape(), 0, axis);
        const std::vector<double> values = valuesOf(x);
        const size_t width = elementSize(x.dataType());
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        std::vector<int64_t> order(static_cast<size_t>(size));
        // One order vector is reused for every line; iota resets it before each sort.
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t i = 0; i < inner; ++i) {
                auto at = [&](int64_t j) { return (o * size + j) * inner + i; };
                std::iota(order.begin(), order.end(), 0);
                // Only the first k positions are sorted. Equal values, and NaNs, which tie with
                // each other, keep ascending position order, so the result does not depend on the
                // sort.
                std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](int64_t a, int64_t b) {
                    const double va = values[static_cast<size_t>(at(a))],
                                 vb = values[static_cast<size_t>(at(b))];
                    if (before(va, vb, !ascending_)) return true;
                    if (before(vb, va, !ascending_)) return false;
                    return a < b;
                });
                for (int64_t j = 0; j < k; ++j) {
                    // position indexes the output, whose axis has length k instead of size.
                    const int64_t position = (o * k + j) * inner + i;
                    // Copies the element's raw bytes, so values are output exactly as stored and
                    // not through the double copy used for comparing.
                    std::memcpy(target + static_cast<size_t>(position) * width,
                                source + static_cast<size_t>(at(order[static_cast<size_t>(j)])) * width,
                                width);
                    if (returnIndices_) storeIndex(call.outputs[1], position, order[static_cast<size_t>(j)]);
                }
            }
    }

private:
    int64_t k_;
    int64_t axis_;
    bool ascending_;
    bool returnIndices_;
    DataType indexType_;
};

std::unique_ptr<Kernel> makeTopK(KernelBuilder& builder) {
    builder.input("x");
    const int64_t k = builder.intParameter("k", 1);
    // Negative k is rejected, except −1 from iOS17 on.
    if (k < 0 && !(k == -1 && builder.opset() >= Opset::iOS17)) builder.fail("k must not be negative");
    // Before iOS16, indices are always returned.
    const bool returnIndices =
        builder.opset() >= Opset::iOS16 ? builder.boolParameter("return_indices", true) : true;
    const DataType type = builder.opset() >= Opset::iOS17
                              ? indexType(builder.stringParameter("output_indices_dtype", "int32"))
                              : DataType::int32;
    return std::make_unique<TopKKernel>(k, builder.intParameter("axis", -1),
                                        builder.boolParameter("ascending", false), returnIndices, type);
}

// Running sum along one axis, inclusive or exclusive, forward or reversed; float16 and float32 are
// summed as float, and int32 is summed with wrapping.
class CumsumKernel final : public Kernel {
public:
    CumsumKernel(int64_t axis, bool exclusive, bool reverse)
        : axis_(axis), exclusive_(exclusive), reverse_(reverse) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireType(x, {DataType::float16, DataType::float32, DataType::int32}, "x");
        // With the rank unknown the axis cannot be checked; either way the output has the input's
        // shape.
        if (x.rankKnown) {
            if (x.rank() < 1) shapeError("x must have rank 1 or more");
            normalizeAxis(axis_, x.rank());
        }
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        if (x.dataType() == DataType::int32) {
            run(x.data<int32_t>(), call.outputs[0].mutableData<int32_t>(), x.shape());
            return;
        }
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        run(in.data(), out.data(), x.shape());
        out.finish();
    }

private:
    // Walks each line of the axis in the chosen direction; e.g. [1,2,3] gives [1,3,6], exclusive
    // gives [0,1,3], reverse gives [6,5,3] and reverse exclusive gives [5,3,0].
    template <class T>
    void run(const T* source, T* target, const Shape& shape) const {
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, static_cast<int64_t>(shape.size())));
        const int64_t size = shape[axis];
        const int64_t inner = product(shape, axis + 1, shape.size());
        const int64_t outer = product(shape, 0, axis);
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t i = 0; i < inner; ++i) {
                T sum = 0;
                for (int64_t step = 0; step < size; ++step) {
                    const int64_t j = reverse_ ? size - 1 - step : step;
                    const int64_t index = (o * size + j) * inner + i;
                    const T value = source[index];
                    // Exclusive stores the sum before adding the element, so the first position
                    // visited gets 0.
                    if (exclusive_) {
                        target[index] = sum;
                        sum = add(sum, value);
                    } else {
                        sum = add(sum, value);
                        target[index] = sum;
                    }
                }
            }
    }

    static float add(float a, float b) { return a + b; }
    // Adds through uint32, so overflow wraps modulo 2^32.
    static int32_t add(int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }

    int64_t axis_;
    bool exclusive_;
    bool reverse_;
};

std::unique_ptr<Kernel> makeCumsum(KernelBuilder& builder) {
    builder.input("x");
    const int64_t axis = builder.intParameter("axis", 0);
    // Among negative axes, only −1 is accepted.
    if (axis < -1) builder.fail("cumsum axis must be -1 or more");
    return std::make_unique<CumsumKernel>(axis, builder.boolParameter("exclusive", false),
                                          builder.boolParameter("reverse", false));
}

}  // namespace

// Maps each operation name to its factory together with Opset::iOS15; makeReduce and makeArgReduce
// are instantiated once per Reduction or direction.
void registerReductionKernels(KernelTable& table) {
    table["reduce_sum"] = {makeReduce<Reduction::sum>, Opset::iOS15};
    table["reduce_mean"] = {makeReduce<Reduction::mean>, Opset::iOS15};
    table["reduce_prod"] = {makeReduce<Reduction::product>, Opset::iOS15};
    table["reduce_max"] = {makeReduce<Reduction::maximum>, Opset::iOS15};
    table["reduce_min"] = {makeReduce<Reduction::minimum>, Opset::iOS15};
    table["reduce_sum_square"] = {makeReduce<Reduction::sumSquare>, Opset::iOS15};
    table["reduce_l1_norm"] = {makeReduce<Reduction::l1Norm>, Opset::iOS15};
    table["reduce_l2_norm"] = {makeReduce<Reduction::l2Norm>, Opset::iOS15};
    table["reduce_log_sum"] = {makeReduce<Reduction::logSum>, Opset::iOS15};
    table["reduce_log_sum_exp"] = {makeReduce<Reduction::logSumExp>, Opset::iOS15};
    table["reduce_argmax"] = {makeArgReduce<true>, Opset::iOS15};
    table["reduce_argmin"] = {makeArgReduce<false>, Opset::iOS15};
    table["topk"] = {makeTopK, Opset::iOS15};
    table["cumsum"] = {makeCumsum, Opset::iOS15};
}

}  // namespace platform::ml::program
