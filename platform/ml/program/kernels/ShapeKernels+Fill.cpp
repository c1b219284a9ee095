// Shape operations that write values of their own: pad (a constant, or the input reflected or
// replicated), fill, fill_like, range_1d and band_part (zeros outside the band).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Writes `value` converted to `type` into `target` (one element).
void encodeScalar(double value, DataType type, std::byte* target) {
    // Integer types saturate to their range before the cast, so 300 written as int8 becomes 127
    // and -5 written as uint8 becomes 0. boolean stores 1 for any nonzero value. At most 8 bytes
    // are written (float64).
    switch (type) {
        case DataType::float32: {
            const float v = static_cast<float>(value);
            std::memcpy(target, &v, sizeof v);
            return;
        }
        case DataType::float16: {
            const std::vector<float> v{static_cast<float>(value)};
            // The float16 encoding comes from a one-element float16 tensor, whose two bytes are
            // copied out.
            const Tensor half = Tensor::fromFloat32AsFloat16({}, v);
            std::memcpy(target, half.rawData(), 2);
            return;
        }
        case DataType::float64:
            std::memcpy(target, &value, sizeof value);
            return;
        case DataType::boolean:
        case DataType::uint8: {
            const uint8_t v = type == DataType::boolean ? (value != 0)
                                                        : static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
            std::memcpy(target, &v, 1);
            return;
        }
        case DataType::int8: {
            const auto v = static_cast<int8_t>(std::clamp(value, -128.0, 127.0));
            std::memcpy(target, &v, 1);
            return;
        }
        case DataType::int16: {
            const auto v = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
            std::memcpy(target, &v, 2);
            return;
        }
        case DataType::uint16: {
            const auto v = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
            std::memcpy(target, &v, 2);
            return;
        }
        case DataType::int32: {
            const auto v = static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
            std::memcpy(target, &v, 4);
            return;
        }
        default:
            shapeError("unsupported element type " + std::string(rawValue(type)));
    }
}

enum class PadMode { constant, reflect, replicate };

class PadKernel final : public Kernel {
public:
    PadKernel(PadMode mode, double constant) : mode_(mode), constant_(constant) {}

    // The pad vector lists (before, after) pairs for the last length/2 dimensions of x, and each
    // padded size is the input size plus before plus after. Example: x [2,3,4] with pad [1,1,0,2]
    // pads dimensions 1 and 2, giving [2,5,6].
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& pad = inputs[1];
        requireType(x, {DataType::float16, DataType::float32, DataType::int32}, "x");
        requireIntegerVector(pad, "pad");
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        Shape shape = x.shape;
        // When pad's values are unknown, a known length makes only the padded trailing dimensions
        // unknown. An unknown length makes every dimension unknown.
        if (!pad.hasValue()) {
            const int64_t length = pad.shape[0];
            if (length < 0) {
                std::fill(shape.begin(), shape.end(), kUnknownDimension);
            } else {
                if (length % 2 != 0 || length / 2 > x.rank()) shapeError("pad has an invalid length");
                for (int64_t k = 0; k < length / 2; ++k)
                    shape[static_cast<size_t>(x.rank() - length / 2 + k)] = kUnknownDimension;
            }
            outputs[0] = ValueInfo{x.dataType, shape, true, {}};
            return;
        }
        const auto values = toInt64(pad.value);
        const auto padded = static_cast<int64_t>(values.size() / 2);
        if (values.size() % 2 != 0 || padded > x.rank()) shapeError("pad has an invalid length");
        for (int64_t k = 0; k < padded; ++k) {
            const auto d = static_cast<size_t>(x.rank() - padded + k);
            const int64_t before = values[static_cast<size_t>(2 * k)],
                          after = values[static_cast<size_t>(2 * k + 1)];
            if (before < 0 || after < 0) shapeError("pad values must not be negative");
            // An unknown dimension stays unknown, and the mode checks below are skipped for it.
            if (shape[d] < 0) continue;
            // reflect mirrors without repeating the edge element, so each side can take at most
            // size-1 elements. For example, a dimension of 3 allows padding of up to 2 per side.
            if (mode_ == PadMode::reflect && (before > shape[d] - 1 || after > shape[d] - 1))
                shapeError("reflect padding must be smaller than the dimension");
            // replicate needs a nonempty dimension whose edge it can copy, and limits each side to
            // the dimension's size.
            if (mode_ == PadMode::replicate && (before > shape[d] || after > shape[d] || shape[d] == 0))
                shapeError("replicate padding must not exceed the dimension");
            // With both sides at most INT64_MAX/4, before + after cannot overflow.
            if (before > INT64_MAX / 4 || after > INT64_MAX / 4) shapeError("pad values too large");
            shape[d] += before + after;
        }
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    /// Row by row of the last dimension, rows spread over the pool: each output row is its source
    /// row's values copied as one run with the padding written around them, and a row of padding in
    /// an outer dimension (constant mode) is the fill alone. A cache padded to its full length is a
    /// few large copies and fills rather than a loop over every element.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        Tensor& y = call.outputs[0];
        const auto values = toInt64(*call.inputs[1]);
        const size_t rank = x.shape().size();
        const size_t padded = values.size() / 2;
        std::vector<int64_t> before(rank, 0);
        // Only the before amounts are kept. The after side follows from the output shape, and
        // unpadded leading dimensions keep 0.
        for (size_t k = 0; k < padded; ++k)
            before[rank - padded + k] = values[2 * k];
        const auto width = static_cast<int64_t>(elementSize(x.dataType()));
        std::byte fill[8] = {};
        encodeScalar(constant_, x.dataType(), fill);
        // An all-zero encoding, such as constant 0 for any type, lets every fill be a single
        // memset instead of copying one element at a time.
        const bool zeroFill = std::all_of(fill, fill + width, [](std::byte b) { return b == std::byte{0}; });
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(y.mutableRawData());
        // A rank-0 input has nothing to pad, so its single element is copied as it is.
        if (rank == 0) {
            if (y.elementCount() == 1) std::memcpy(target, source, static_cast<size_t>(width));
            return;
        }
        const Shape& in = x.shape();
        const Shape& out = y.shape();
        const Shape strides = rowMajorStrides(in);
        const int64_t inner = out[rank - 1];
        const int64_t count = y.elementCount();
        // An empty output has nothing to write. Returning here also keeps the row count from
        // dividing by zero.
        if (count == 0 || inner == 0) return;
        const int64_t rows = count / inner;
        const int64_t innerBefore = before[rank - 1];
        const int64_t innerCount = in[rank - 1];
        const int64_t rowBytes = inner * width;
        // The source index of output index `index` along dimension d; -1 outside (constant mode).
        auto sourceIndex = [&](size_t d, int64_t index) -> int64_t {
            // Example with in[d]=4 and before 2 under reflect: output 0 maps to index -2 and then
            // to 2, and output 7 maps to index 5 and then to 2*3-5 = 1. Under replicate, -2 clamps
            // to 0.
            index -= before[d];
            if (index >= 0 && index < in[d]) return index;
            if (mode_ == PadMode::constant) return -1;
            if (mode_ == PadMode::reflect) return index < 0 ? -index : 2 * (in[d] - 1) - index;
            return std::clamp<int64_t>(index, 0, in[d] - 1);
        };
        auto fillRun = [&](std::byte* at, int64_t elements) {
            if (elements <= 0) return;
            if (zeroFill) {
                std::memset(at, 0, static_cast<size_t>(elements * width));
                return;
            }
            for (int64_t e = 0; e < elements; ++e)
                std::memcpy(at + e * width, fill, static_cast<size_t>(width));
        };
        auto writeRows = [&](int64_t begin, int64_t end) {
            // The outer indices of row `begin`, counted up from there.
            std::vector<int64_t> counter(rank - 1, 0);
            for (int64_t rest = begin, d = static_cast<int64_t>(rank) - 2; d >= 0; --d) {
                counter[static_cast<size_t>(d)] = rest % out[static_cast<size_t>(d)];
                rest /= out[static_cast<size_t>(d)];
            }
            for (int64_t row = begin; row < end; ++row) {
                std::byte* line = target + row * rowBytes;
                int64_t offset = 0;
                bool inside = true;
                // The loop stops at the first dimension that lands in constant padding, and the
                // offset summed so far is then not used.
                for (size_t d = 0; d + 1 < rank && inside; ++d) {
                    const int64_t index = sourceIndex(d, counter[d]);
                    inside = index >= 0;
                    offset += index * strides[d];
                }
                if (!inside) {
                    fillRun(line, inner);
                } else {
                    const std::byte* from = source + offset * width;
                    // The middle run starts at innerBefore in the output row and at the first
                    // element of the source row.
                    const int64_t copied = std::min(innerCount, inner - innerBefore);
                    if (mode_ == PadMode::constant) {
                        fillRun(line, innerBefore);
                        fillRun(line + (innerBefore + copied) * width, inner - innerBefore - copied);
                    } else {
                        // In reflect and replicate modes, each padded position of the row is
                        // copied from the source element that sourceIndex picks along the last
                        // dimension. The middle run is skipped here and written below.
                        for (int64_t j = 0; j < inner; ++j) {
                            if (j >= innerBefore && j < innerBefore + copied) continue;
                            std::memcpy(line + j * width, from + sourceIndex(rank - 1, j) * width,
                                        static_cast<size_t>(width));
                        }
                    }
                    // The middle run is written as one memcpy, in every mode.
                    if (copied > 0)
                        std::memcpy(line + innerBefore * width, from, static_cast<size_t>(copied * width));
                }
                // Advances the outer coordinates like an odometer: the last outer dimension moves
                // fastest, and a wrap carries into the one before it.
                for (size_t d = rank - 1; d-- > 0;) {
                    if (++counter[d] < out[d]) break;
                    counter[d] = 0;
                }
            }
        };
        // Chunks of at least 64 KiB of output each.
        parallelFor(rows, std::max<int64_t>(1, 65536 / std::max<int64_t>(rowBytes, 1)), writeRows);
    }

private:
    PadMode mode_;
    double constant_;
};

// The mode defaults to constant, and constant_val (default 0.0) is read for every mode.
std::unique_ptr<Kernel> makePad(KernelBuilder& builder) {
    builder.input("x");
    builder.input("pad");
    const std::string mode = builder.stringParameter("mode", "constant");
    PadMode padMode;
    if (mode == "constant") {
        padMode = PadMode::constant;
    } else if (mode == "reflect") {
        padMode = PadMode::reflect;
    } else if (mode == "replicate") {
        padMode = PadMode::replicate;
    } else {
        builder.fail("unknown pad mode " + mode);
    }
    // In reflect and replicate modes, the constant is encoded but never written, because
    // sourceIndex never returns -1 there.
    return std::make_unique<PadKernel>(padMode, builder.floatParameter("constant_val", 0.0));
}

/// fill and fill_like: a shape filled with one value.
class FillKernel final : public Kernel {
public:
    // like selects fill_like, whose output takes the shape of its input. Otherwise, the input is a
    // vector of sizes.
    FillKernel(Tensor value, bool like) : value_(std::move(value)), like_(like) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        elementSize(value_.dataType());
        const ValueInfo& input = inputs[0];
        if (like_) {
            outputs[0] = ValueInfo{value_.dataType(), input.shape, input.rankKnown, {}};
            return;
        }
        requireIntegerVector(input, "shape");
        // With unknown sizes, a known vector length gives that rank with every dimension unknown.
        // An unknown length gives an unknown rank.
        if (!input.hasValue()) {
            if (input.shape[0] >= 0) {
                outputs[0] = ValueInfo{value_.dataType(),
                                       Shape(static_cast<size_t>(input.shape[0]), kUnknownDimension),
                                       true,
                                       {}};
            } else {
                outputs[0] = ValueInfo::unknownRank(value_.dataType());
            }
            return;
        }
        // Known sizes fix the shape exactly; for example, a value of [2,3] gives [2,3].
        const auto shape = toInt64(input.value);
        for (int64_t size : shape)
            if (size < 0) shapeError("shape sizes must not be negative");
        outputs[0] = ValueInfo{value_.dataType(), shape, true, {}};
    }

    // Copies the scalar's bytes into every element. value_ carries the output's data type, as set
    // in infer.
    void compute(const KernelCall& call) const override {
        Tensor& y = call.outputs[0];
        const size_t width = elementSize(y.dataType());
        auto* target = static_cast<std::byte*>(y.mutableRawData());
        for (int64_t i = 0; i < y.elementCount(); ++i)
            std::memcpy(target + static_cast<size_t>(i) * width, value_.rawData(), width);
    }

private:
    Tensor value_;
    bool like_;
};

// Without a constant "value", the fill is a float32 zero. A one-element constant of any shape is
// reshaped to a scalar, and its type becomes the output type.
Tensor fillValue(KernelBuilder& builder) {
    const Tensor* value = builder.constant("value");
    if (value == nullptr) return Tensor::fromFloat32({}, std::vector<float>{0.0f});
    if (value->elementCount() != 1) builder.fail("value must be a scalar");
    return value->reshaped({});
}

class RangeKernel final : public Kernel {
public:
    // The inputs are end, start and step, in that order. Each must be a scalar or a one-element
    // vector of the same type. The length is ceil((end-start)/step), floored at 0: start 0, end 5,
    // step 2 gives ceil(2.5) = 3 elements (0, 2, 4), and start 5, end 0, step 1 gives 0 elements.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& end = inputs[0];
        requireType(end, {DataType::float16, DataType::float32, DataType::int32}, "end");
        for (const auto& input : inputs) {
            if (input.dataType != end.dataType) shapeError("end, start and step differ in type");
            if (input.rankKnown && !(input.rank() == 0 || (input.rank() == 1 && input.shape[0] == 1)))
                shapeError("end, start and step must be scalars");
        }
        Shape shape{kUnknownDimension};
        if (inputs[0].hasValue() && inputs[1].hasValue() && inputs[2].hasValue()) {
            const double stop = inputs[0].value.elementAsDouble(0);
            const double start = inputs[1].value.elementAsDouble(0);
            const double step = inputs[2].value.elementAsDouble(0);
            if (step == 0) shapeError("step must not be zero");
            const double count = std::ceil((stop - start) / step);
            // NaN comes from non-finite inputs, as in an infinite end minus an infinite start.
            if (std::isnan(count)) shapeError("end, start and step must be finite");
            if (count > 1e15) shapeError("range too long");
            shape[0] = count > 0 ? static_cast<int64_t>(count) : 0;
        }
        outputs[0] = ValueInfo{end.dataType, shape, true, {}};
    }

    // The length comes from the planned output shape, and end is not read here. Each element is
    // computed as start + i*step rather than accumulated, so rounding does not build up from one
    // element to the next.
    void compute(const KernelCall& call) const override {
        Tensor& y = call.outputs[0];
        const int64_t count = y.elementCount();
        if (y.dataType() == DataType::int32) {
            const int64_t start = call.inputs[1]->elementAsInt64(0);
            const int64_t step = call.inputs[2]->elementAsInt64(0);
            int32_t* target = y.mutableData<int32_t>();
            for (int64_t i = 0; i < count; ++i)
                target[i] = static_cast<int32_t>(start + i * step);
            return;
        }
        const auto start = static_cast<float>(call.inputs[1]->elementAsDouble(0));
        const auto step = static_cast<float>(call.inputs[2]->elementAsDouble(0));
        FloatOutput out(y);
        for (int64_t i = 0; i < count; ++i)
            out.data()[i] = start + static_cast<float>(i) * step;
        out.finish();
    }
};

std::unique_ptr<Kernel> makeRange(KernelBuilder& builder) {
    builder.input("end");
    builder.input("start");
    builder.input("step");
    return std::make_unique<RangeKernel>();
}

class BandPartKernel final : public Kernel {
public:
    // A negative lower or upper keeps that whole side of the band.
    BandPartKernel(int64_t lower, int64_t upper) : lower_(lower), upper_(upper) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        elementSize(x.dataType);
        if (x.rankKnown && x.rank() < 2) shapeError("x must have rank 2 or more");
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    // Element (m, n) of each trailing matrix is kept when m-n ≤ lower and n-m ≤ upper, and is
    // zeroed otherwise. Example with lower 1 and upper 0: (2,1) is kept, while (2,0) and (0,1)
    // become zero.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const size_t width = elementSize(x.dataType());
        const Shape& shape = x.shape();
        const int64_t rows = shape[shape.size() - 2];
        const int64_t columns = shape.back();
        const int64_t matrices = product(shape, 0, shape.size() - 2);
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        for (int64_t b = 0; b < matrices; ++b)
            for (int64_t m = 0; m < rows; ++m)
                for (int64_t n = 0; n < columns; ++n) {
                    const auto at = static_cast<size_t>((b * rows + m) * columns + n) * width;
                    const bool keep = (lower_ < 0 || m - n <= lower_) && (upper_ < 0 || n - m <= upper_);
                    if (keep) {
                        std::memcpy(target + at, source + at, width);
                    } else {
                        std::memset(target + at, 0, width);
                    }
                }
    }

private:
    int64_t lower_;
    int64_t upper_;
};

}  // namespace

// fill_like is registered from iOS16; the other operations are registered from iOS15.
void registerShapeFillKernels(KernelTable& table) {
    table["pad"] = {makePad, Opset::iOS15};
    table["fill"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                         b.input("shape");
                         return std::make_unique<FillKernel>(fillValue(b), false);
                     },
                     Opset::iOS15};
    table["fill_like"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                              b.input("ref_tensor");
                              return std::make_unique<FillKernel>(fillValue(b), true);
                          },
                          Opset::iOS16};
    table["range_1d"] = {makeRange, Opset::iOS15};
    table["band_part"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                              b.input("x");
                              return std::make_unique<BandPartKernel>(b.intParameter("lower", -1),
                                                                      b.intParameter("upper", -1));
                          },
                          Opset::iOS15};
}

}  // namespace platform::ml::program
