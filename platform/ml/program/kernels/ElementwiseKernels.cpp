// Elementwise unary math, binary arithmetic with broadcasting, comparisons, logical
// operations, select, clip, threshold and cast.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/UnaryKernels.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace {

// Integer arithmetic wraps (two's complement) and never traps: division by zero gives 0.
int32_t wrapAdd(int32_t a, int32_t b) {
    // Adding as uint32_t makes overflow well defined, and converting back gives the
    // two's-complement result; for example INT32_MAX + 1 gives INT32_MIN. wrapSub and wrapMul work
    // the same way.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t truncatingDivide(int32_t a, int32_t b) {
    if (b == 0) return 0;
    // A divisor of -1 is handled by negation, because INT32_MIN / -1 overflows. The wrapping
    // negation maps INT32_MIN to itself.
    if (b == -1) return wrapSub(0, a);
    return a / b;
}
int32_t flooringDivide(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (b == -1) return wrapSub(0, a);
    // The built-in / truncates toward zero. When there is a remainder and the signs differ, one is
    // subtracted to round down: -7 / 2 gives -3, then -4; 7 / -2 also gives -4.
    int32_t quotient = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --quotient;
    return quotient;
}
int32_t flooringModulo(int32_t a, int32_t b) {
    // Every value is a multiple of -1, and INT32_MIN % -1 would overflow, so -1 returns 0 directly
    // like 0 does.
    if (b == 0 || b == -1) return 0;
    int32_t remainder = a % b;
    // The remainder takes the divisor's sign. For -7 mod 3, -7 % 3 = -1; the signs differ, so it
    // becomes 2. For 7 mod -3, 1 becomes -2.
    if (remainder != 0 && ((remainder < 0) != (b < 0))) remainder += b;
    return remainder;
}
int32_t integerPower(int32_t base, int32_t exponent) {
    // With a negative exponent the integer result of 1/base^k is 0, except that base 1 gives 1 and
    // base -1 gives ±1 by parity. For example (-1)^-3 gives -1 and 2^-1 gives 0. A negative odd
    // exponent % 2 is -1, which counts as odd here.
    if (exponent < 0) return base == 1 ? 1 : base == -1 ? (exponent % 2 == 0 ? 1 : -1) : 0;
    int32_t result = 1;
    // Square-and-multiply over the exponent's bits, wrapping on overflow. For 3^5 (binary 101):
    // result 3, base 9; bit 0 is clear, base 81; result 3·81 = 243. An exponent of 0 gives 1, even
    // for base 0.
    while (exponent > 0) {
        if (exponent & 1) result = wrapMul(result, base);
        base = wrapMul(base, base);
        exponent >>= 1;
    }
    return result;
}

// The kind sets the result type: arithmetic keeps the input type, while comparison and logical
// write 0/1 bytes.
enum class BinaryKind { arithmetic, comparison, logical };

template <class T, class R, class Operation>
void binaryRun(const T* a, int64_t strideA, const T* b, int64_t strideB, R* out, int64_t count,
               Operation operation) {
    // A stride of 1 walks the operand, and any other stride holds it at element 0. When neither
    // operand walks, the operation runs once and the value is repeated.
    if (strideA == 1 && strideB == 1) {
        zipValues(a, b, out, count, operation);
    } else if (strideA == 1) {
        const T right = b[0];
        mapValues(a, out, count, [&](T left) { return operation(left, right); });
    } else if (strideB == 1) {
        const T left = a[0];
        mapValues(b, out, count, [&](T right) { return operation(left, right); });
    } else {
        const R value = static_cast<R>(operation(a[0], b[0]));
        for (int64_t i = 0; i < count; ++i)
            out[i] = value;
    }
}

/// Elements per parallel chunk of a large binary operation (tens of microseconds of work; smaller
/// operations run on the calling thread alone).
constexpr int64_t kBinaryGrain = int64_t{1} << 17;

template <class T, class R, class Operation>
void broadcastBinary(const Tensor& x, const Tensor& y, const T* a, const T* b, R* out, const Shape& shape,
                     Operation operation) {
    // count is the number of output elements.
    const int64_t count = product(shape, 0, shape.size());
    // An operand is flat when it has the output's exact shape or holds one element. Either its
    // elements line up with the output index for index, or there is a single value to repeat.
    const bool xFlat = x.shape() == shape || x.elementCount() == 1;
    const bool yFlat = y.shape() == shape || y.elementCount() == 1;
    // Only outputs of at least 2·kBinaryGrain = 262144 elements are split across threads. Smaller
    // ones take the serial walk at the end.
    if (count >= 2 * kBinaryGrain && xFlat && yFlat) {
        // Each operand is either read along with the output or a single value: split the flat range.
        const int64_t strideA = x.elementCount() == 1 ? 0 : 1, strideB = y.elementCount() == 1 ? 0 : 1;
        parallelFor(count, kBinaryGrain, [&](int64_t begin, int64_t end) {
            binaryRun(a + begin * strideA, strideA, b + begin * strideB, strideB, out + begin, end - begin,
                      operation);
        });
        return;
    }
    size_t outer = 0;
    // Leading size-1 dimensions cannot be split; for example [1, 1, 8, 64] gives outer = 2. An
    // all-ones shape leaves outer equal to the rank, which rules out this path.
    while (outer < shape.size() && shape[outer] == 1)
        ++outer;
    if (count >= 2 * kBinaryGrain && outer < shape.size()) {
        // Split along the outermost dimension: each part is a broadcast of its own, with the
        // operands that run along that dimension starting at the part's first index.
        const int64_t inner = count / shape[outer];
        auto part = [&](const Shape& operand, int64_t begin, int64_t end, int64_t& offset) {
            Shape sub = operand;
            offset = 0;
            // Operands are aligned to the output from the right. position is the operand's own
            // index for the split dimension, and it is negative when the operand lacks it. For
            // example, with output [6, 4, 5], operand [4, 5] gets -1 and is reused whole. Operand
            // [6, 1, 5] gets 0: its sub-shape becomes [end-begin, 1, 5] and its offset becomes
            // begin·5.
            const auto position =
                static_cast<int64_t>(outer) - static_cast<int64_t>(shape.size() - operand.size());
            if (position >= 0 && operand[static_cast<size_t>(position)] != 1) {
                sub[static_cast<size_t>(position)] = end - begin;
                offset = begin * product(operand, static_cast<size_t>(position) + 1, operand.size());
            }
            return sub;
        };
        // Each chunk covers about kBinaryGrain elements, counted in outer indices, and at least
        // one index. For example inner 4096 gives 32 indices per chunk.
        parallelFor(shape[outer], std::max<int64_t>(1, kBinaryGrain / std::max<int64_t>(inner, 1)),
                    [&](int64_t begin, int64_t end) {
                        Shape outPart = shape;
                        outPart[outer] = end - begin;
                        int64_t xOffset = 0, yOffset = 0;
                        const Shape xPart = part(x.shape(), begin, end, xOffset);
                        const Shape yPart = part(y.shape(), begin, end, yOffset);
                        // The output is contiguous, so a range of outer indices starts begin·inner
                        // elements in.
                        R* target = out + begin * inner;
                        forEachBroadcast<2>(
                            outPart, {&xPart, &yPart},
                            [&](const std::array<int64_t, 2>& offsets, const std::array<int64_t, 2>& strides,
                                int64_t outputOffset, int64_t run) {
                                binaryRun(a + xOffset + offsets[0], strides[0], b + yOffset + offsets[1],
                                          strides[1], target + outputOffset, run, operation);
                            });
                    });
        return;
    }
    // The serial walk lets forEachBroadcast hand over runs, each with an offset and a stride per
    // operand.
    forEachBroadcast<2>(shape, {&x.shape(), &y.shape()},
                        [&](const std::array<int64_t, 2>& offsets, const std::array<int64_t, 2>& strides,
                            int64_t outputOffset, int64_t count) {
                            binaryRun(a + offsets[0], strides[0], b + offsets[1], strides[1],
                                      out + outputOffset, count, operation);
                        });
}

template <BinaryKind kind, class FloatOperation, class IntegerOperation>
class BinaryKernel final : public Kernel {
public:
    BinaryKernel(FloatOperation floatOperation, IntegerOperation integerOperation)
        : floatOperation_(floatOperation), integerOperation_(integerOperation) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& y = inputs[1];
        // Logical operations take only boolean. The others take float16, float32 or int32, and y
        // must match x exactly, since mixed types are never promoted.
        if (kind == BinaryKind::logical) {
            requireType(x, {DataType::boolean}, "x");
        } else {
            requireType(x, {DataType::float16, DataType::float32, DataType::int32}, "x");
        }
        if (x.dataType != y.dataType)
            shapeError("x is " + std::string(rawValue(x.dataType)) + " but y is " +
                       std::string(rawValue(y.dataType)));
        ValueInfo result;
        result.dataType = kind == BinaryKind::arithmetic ? x.dataType : DataType::boolean;
        // If either operand's rank is unknown, the output rank is unknown too.
        if (!x.rankKnown || !y.rankKnown) {
            result.rankKnown = false;
        } else {
            result.shape = broadcastShapes(x.shape, y.shape);
        }
        outputs[0] = result;
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor& y = *call.inputs[1];
        Tensor& out = call.outputs[0];
        const Shape& shape = out.shape();
        if constexpr (kind == BinaryKind::logical) {
            // Bytes are read as booleans, with any nonzero byte counting as true. For this kind
            // the float-slot operation is the one taking bools.
            broadcastBinary(x, y, x.data<uint8_t>(), y.data<uint8_t>(), out.mutableData<uint8_t>(), shape,
                            [this](uint8_t a, uint8_t b) { return floatOperation_(a != 0, b != 0); });
        } else if (x.dataType() == DataType::int32) {
            if constexpr (kind == BinaryKind::comparison) {
                broadcastBinary(x, y, x.data<int32_t>(), y.data<int32_t>(), out.mutableData<uint8_t>(), shape,
                                integerOperation_);
            } else {
                broadcastBinary(x, y, x.data<int32_t>(), y.data<int32_t>(), out.mutableData<int32_t>(), shape,
                                integerOperation_);
            }
        } else {
            // float16 and float32 are both read through FloatInput. Comparisons write bytes
            // directly, while arithmetic results go through FloatOutput and its finish.
            FloatInput a(x);
            FloatInput b(y);
            if constexpr (kind == BinaryKind::comparison) {
                broadcastBinary(x, y, a.data(), b.data(), out.mutableData<uint8_t>(), shape, floatOperation_);
            } else {
                FloatOutput result(out);
                broadcastBinary(x, y, a.data(), b.data(), result.data(), shape, floatOperation_);
                result.finish();
            }
        }
    }

private:
    FloatOperation floatOperation_;
    IntegerOperation integerOperation_;
};

template <BinaryKind kind, class FloatOperation, class IntegerOperation>
std::unique_ptr<Kernel> makeBinary(KernelBuilder& builder, FloatOperation floatOperation,
                                   IntegerOperation integerOperation) {
    builder.input("x");
    builder.input("y");
    return std::make_unique<BinaryKernel<kind, FloatOperation, IntegerOperation>>(floatOperation,
                                                                                  integerOperation);
}

// a and b in the two expressions become the lambda parameters. The float expression serves both
// float types, and the integer one serves int32.
#define ARITHMETIC(name, floatExpression, integerExpression)                                   \
    table[name] = {[](KernelBuilder& builder) {                                                \
                       return makeBinary<BinaryKind::arithmetic>(                              \
                           builder, [](float a, float b) -> float { return floatExpression; }, \
                           [](int32_t a, int32_t b) -> int32_t { return integerExpression; }); \
                   },                                                                          \
                   Opset::iOS15}
// One expression yields both the float and the int32 comparison, each returning 1 or 0.
#define COMPARISON(name, expression)                                                                  \
    table[name] = {[](KernelBuilder& builder) {                                                       \
                       return makeBinary<BinaryKind::comparison>(                                     \
                           builder, [](float a, float b) -> uint8_t { return (expression) ? 1 : 0; }, \
                           [](int32_t a, int32_t b) -> uint8_t { return (expression) ? 1 : 0; });     \
                   },                                                                                 \
                   Opset::iOS15}
// The expression is evaluated on the operands read as bools.
#define LOGICAL(name, expression)                                                                   \
    table[name] = {[](KernelBuilder& builder) {                                                     \
                       return makeBinary<BinaryKind::logical>(                                      \
                           builder, [](bool a, bool b) -> uint8_t { return (expression) ? 1 : 0; }, \
                           [](int32_t, int32_t) -> uint8_t { return 0; });                          \
                   },                                                                               \
                   Opset::iOS15}
// These operations have only a float form.
#define FLOAT_UNARY(name, expression)                                                          \
    table[name] = {[](KernelBuilder& builder) {                                                \
                       return makeUnary(builder, [](float x) -> float { return expression; }); \
                   },                                                                          \
                   Opset::iOS15}

/// Unary operations with an `epsilon` parameter added to x first.
template <class Operation>
std::unique_ptr<Kernel> makeWithEpsilon(KernelBuilder& builder, double fallback, Operation operation) {
    // The epsilon parameter falls back to the given default. For example rsqrt of 0 with the
    // default 1e-12 gives 1/sqrt(1e-12) = 1e6 rather than infinity.
    const auto epsilon = static_cast<float>(builder.floatParameter("epsilon", fallback));
    return makeUnary(builder, [epsilon, operation](float x) { return operation(x + epsilon); });
}

/// select: cond ? a : b with all three broadcast together.
class SelectKernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        requireType(inputs[0], {DataType::boolean}, "cond");
        if (inputs[1].dataType != inputs[2].dataType) shapeError("a and b must have the same type");
        elementSize(inputs[1].dataType);
        ValueInfo result;
        result.dataType = inputs[1].dataType;
        if (!inputs[0].rankKnown || !inputs[1].rankKnown || !inputs[2].rankKnown) {
            result.rankKnown = false;
        } else {
            // cond, a and b broadcast together, with cond merged first.
            result.shape =
                broadcastShapes(broadcastShapes(inputs[0].shape, inputs[1].shape), inputs[2].shape);
        }
        outputs[0] = result;
    }

    void compute(const KernelCall& call) const override {
        // Values are only copied, never computed on, so dispatch goes by byte width rather than
        // type. Any type of a given width moves as raw bits, and widths other than 1, 2 and 4 take
        // the 8-byte path.
        switch (elementSize(call.outputs[0].dataType())) {
            case 1:
                run<uint8_t>(call);
                break;
            case 2:
                run<uint16_t>(call);
                break;
            case 4:
                run<uint32_t>(call);
                break;
            default:
                run<uint64_t>(call);
                break;
        }
    }

private:
    template <class T>
    static void run(const KernelCall& call) {
        const Tensor& cond = *call.inputs[0];
        const Tensor& a = *call.inputs[1];
        const Tensor& b = *call.inputs[2];
        const uint8_t* c = cond.data<uint8_t>();
        const T* x = a.data<T>();
        const T* y = b.data<T>();
        T* out = call.outputs[0].mutableData<T>();
        forEachBroadcast<3>(call.outputs[0].shape(), {&cond.shape(), &a.shape(), &b.shape()},
                            [&](const std::array<int64_t, 3>& offsets, const std::array<int64_t, 3>& strides,
                                int64_t outputOffset, int64_t count) {
                                // Each run comes with a per-operand offset and stride, and a
                                // stride of 0 repeats one element.
                                for (int64_t i = 0; i < count; ++i)
                                    out[outputOffset + i] = c[offsets[0] + i * strides[0]] != 0
                                                                ? x[offsets[1] + i * strides[1]]
                                                                : y[offsets[2] + i * strides[2]];
                            });
    }
};

std::unique_ptr<Kernel> makeSelect(KernelBuilder& builder) {
    builder.input("cond");
    builder.input("a");
    builder.input("b");
    return std::make_unique<SelectKernel>();
}

std::unique_ptr<Kernel> makeClip(KernelBuilder& builder) {
    const auto alpha = static_cast<float>(builder.floatParameter("alpha"));
    const auto beta = static_cast<float>(builder.floatParameter("beta"));
    // From the iOS17 opset, alpha must be below beta; a NaN alpha or beta also fails, since the
    // test is !(alpha < beta). Earlier opsets accept any pair, and alpha 5 with beta 2 then yields
    // 2 for every x.
    if (builder.opset() >= Opset::iOS17 && !(alpha < beta)) builder.fail("clip needs alpha < beta");
    // std::max(alpha, x) returns alpha when x is NaN, so NaN inputs come out as alpha.
    return makeUnary(builder, [alpha, beta](float x) { return std::min(std::max(alpha, x), beta); });
}

std::unique_ptr<Kernel> makeThreshold(KernelBuilder& builder) {
    const double alpha = builder.floatParameter("alpha");
    const auto floatAlpha = static_cast<float>(alpha);
    // alpha is clamped to the int32 range before the conversion, so 3e9 becomes 2147483647. The
    // conversion then truncates toward zero, so 2.7 becomes 2. A NaN float x gives floatAlpha.
    const auto integerAlpha = static_cast<int32_t>(std::clamp(alpha, -2147483648.0, 2147483647.0));
    return makeUnary(
        builder, [floatAlpha](float x) { return std::max(floatAlpha, x); },
        [integerAlpha](int32_t x) { return std::max(x, integerAlpha); });
}

class LogicalNotKernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        requireType(inputs[0], {DataType::boolean}, "x");
        // The output keeps the input's shape and rank knowledge.
        outputs[0] = ValueInfo{DataType::boolean, inputs[0].shape, inputs[0].rankKnown, {}};
    }
    void compute(const KernelCall& call) const override {
        const uint8_t* in = call.inputs[0]->data<uint8_t>();
        uint8_t* out = call.outputs[0].mutableData<uint8_t>();
        for (int64_t i = 0; i < call.outputs[0].elementCount(); ++i)
            out[i] = in[i] == 0 ? 1 : 0;
    }
};

// ---- cast ----

template <class T>
void readAsDouble(const void* data, int64_t begin, int64_t count, double* target) {
    // Each value widens to double, so int64 and uint64 values beyond 2^53 are rounded.
    const T* source = static_cast<const T*>(data) + begin;
    for (int64_t i = 0; i < count; ++i)
        target[i] = static_cast<double>(source[i]);
}

void toDouble(const Tensor& tensor, int64_t begin, int64_t count, double* target) {
    const void* data = tensor.rawData();
    // boolean is stored as bytes, so it shares the uint8 path. float16 converts element by
    // element, and every other type goes through elementAsDouble.
    switch (tensor.dataType()) {
        case DataType::boolean:
        case DataType::uint8:
            return readAsDouble<uint8_t>(data, begin, count, target);
        case DataType::int8:
            return readAsDouble<int8_t>(data, begin, count, target);
        case DataType::int16:
            return readAsDouble<int16_t>(data, begin, count, target);
        case DataType::uint16:
            return readAsDouble<uint16_t>(data, begin, count, target);
        case DataType::int32:
            return readAsDouble<int32_t>(data, begin, count, target);
        case DataType::uint32:
            return readAsDouble<uint32_t>(data, begin, count, target);
        case DataType::int64:
            return readAsDouble<int64_t>(data, begin, count, target);
        case DataType::uint64:
            return readAsDouble<uint64_t>(data, begin, count, target);
        case DataType::float32:
            return readAsDouble<float>(data, begin, count, target);
        case DataType::float64:
            return readAsDouble<double>(data, begin, count, target);
        case DataType::float16:
            for (int64_t i = 0; i < count; ++i)
                target[i] = halfToFloat(tensor.data<uint16_t>()[begin + i]);
            return;
        default:
            for (int64_t i = 0; i < count; ++i)
                target[i] = tensor.elementAsDouble(begin + i);
            return;
    }
}

template <class T>
void writeInteger(const double* source, int64_t count, void* data, int64_t begin) {
    T* target = static_cast<T*>(data) + begin;
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    for (int64_t i = 0; i < count; ++i) {
        // Values are truncated toward zero and then saturated, and NaN gives 0. For example 300.7
        // to uint8 gives 255, -3.9 to uint8 gives 0, and -3.9 to int8 gives -3. For int64 the
        // maximum rounds up to 2^63 as a double, so the >= test stops 2^63 from reaching the
        // conversion.
        const double value = std::trunc(source[i]);
        if (std::isnan(value)) {
            target[i] = 0;
        } else if (value <= low) {
            target[i] = std::numeric_limits<T>::min();
        } else if (value >= high) {
            target[i] = std::numeric_limits<T>::max();
        } else {
            target[i] = static_cast<T>(value);
        }
    }
}

void fromDouble(const double* source, int64_t count, Tensor& tensor, int64_t begin) {
    void* data = tensor.mutableRawData();
    switch (tensor.dataType()) {
        case DataType::boolean:
            // Any nonzero value becomes 1, including NaN, since NaN != 0 is true.
            for (int64_t i = 0; i < count; ++i)
                static_cast<uint8_t*>(data)[begin + i] = source[i] != 0 ? 1 : 0;
            return;
        case DataType::uint8:
            return writeInteger<uint8_t>(source, count, data, begin);
        case DataType::int8:
            return writeInteger<int8_t>(source, count, data, begin);
        case DataType::int16:
            return writeInteger<int16_t>(source, count, data, begin);
        case DataType::uint16:
            return writeInteger<uint16_t>(source, count, data, begin);
        case DataType::int32:
            return writeInteger<int32_t>(source, count, data, begin);
        case DataType::uint32:
            return writeInteger<uint32_t>(source, count, data, begin);
        case DataType::int64:
            return writeInteger<int64_t>(source, count, data, begin);
        case DataType::float32:
            for (int64_t i = 0; i < count; ++i)
                static_cast<float*>(data)[begin + i] = static_cast<float>(source[i]);
            return;
        case DataType::float64:
            for (int64_t i = 0; i < count; ++i)
                static_cast<double*>(data)[begin + i] = source[i];
            return;
        case DataType::float16:
            for (int64_t i = 0; i < count; ++i)
                static_cast<uint16_t*>(data)[begin + i] = floatToHalf(static_cast<float>(source[i]));
            return;
        // Types without a case, uint64 among them, end in a shape error.
        default:
            shapeError("cannot cast to " + std::string(rawValue(tensor.dataType())));
    }
}

class CastKernel final : public Kernel {
public:
    explicit CastKernel(DataType target) : target_(target) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const DataType source = inputs[0].dataType;
        // Only the source type is checked here; the target was checked in makeCast.
        if (source == DataType::string || isSubByte(source))
            shapeError("cannot cast from " + std::string(rawValue(source)));
        outputs[0] = ValueInfo{target_, inputs[0].shape, inputs[0].rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        Tensor& y = call.outputs[0];
        const int64_t count = x.elementCount();
        constexpr int64_t kCastGrain = int64_t{1} << 17;
        // Equal types copy the bytes unchanged.
        if (x.dataType() == y.dataType()) {
            copyBytes(y.mutableRawData(), x.rawData(), x.byteCount());
        } else if (x.dataType() == DataType::float16 && y.dataType() == DataType::float32) {
            const uint16_t* source = x.data<uint16_t>();
            float* target = y.mutableData<float>();
            // The float16/float32 pairs use bulk conversion split into 2^17-element chunks across
            // threads.
            parallelFor(count, kCastGrain, [&](int64_t begin, int64_t end) {
                halfToFloat(source + begin, target + begin, static_cast<size_t>(end - begin));
            });
        } else if (x.dataType() == DataType::float32 && y.dataType() == DataType::float16) {
            const float* source = x.data<float>();
            uint16_t* target = y.mutableData<uint16_t>();
            parallelFor(count, kCastGrain, [&](int64_t begin, int64_t end) {
                floatToHalf(source + begin, target + begin, static_cast<size_t>(end - begin));
            });
        } else {
            // Every other pair of types goes through double in chunks of 4096, held in a 32 KiB
            // stack buffer, so no full-size temporary is needed. For example 10000 elements run as
            // 4096, 4096 and 1808.
            constexpr int64_t kChunk = 4096;
            double buffer[kChunk];
            for (int64_t begin = 0; begin < count; begin += kChunk) {
                const int64_t n = std::min(kChunk, count - begin);
                toDouble(x, begin, n, buffer);
                fromDouble(buffer, n, y, begin);
            }
        }
    }

private:
    DataType target_;
};

std::unique_ptr<Kernel> makeCast(KernelBuilder& builder) {
    builder.input("x");
    const std::string name = builder.stringParameter("dtype");
    // An unknown dtype name leaves target empty, which keeps allowed false.
    const auto target = fromRawValue<DataType>(name);
    static constexpr DataType kTargets[] = {DataType::boolean, DataType::float16, DataType::float32,
                                            DataType::float64, DataType::int8,    DataType::uint8,
                                            DataType::int16,   DataType::uint16,  DataType::int32,
                                            DataType::int64,   DataType::uint32};
    bool allowed = false;
    for (DataType type : kTargets)
        allowed = allowed || (target && *target == type);
    if (!allowed) builder.fail("cast to " + name + " is not supported");
    return std::make_unique<CastKernel>(*target);
}

/// An elementwise function of two fp32 tensors of one fixed shape (the plan's fusions).
template <class Operation>
class FusedBinaryKernel final : public Kernel {
public:
    explicit FusedBinaryKernel(Operation operation) : operation_(operation) {}

    bool foldable() const override { return false; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        // There is no broadcasting: compute indexes both inputs with the output's flat index, so
        // they must share one shape.
        requireFloat32OfOneShape(x, inputs[1]);
        outputs[0] = ValueInfo{DataType::float32, x.shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const float* a = call.inputs[0]->data<float>();
        const float* b = call.inputs[1]->data<float>();
        float* out = call.outputs[0].mutableData<float>();
        // The flat range is split into kBinaryGrain chunks across threads.
        parallelFor(call.outputs[0].elementCount(), kBinaryGrain, [&](int64_t begin, int64_t end) {
            zipValues(a + begin, b + begin, out + begin, end - begin, operation_);
        });
    }

private:
    Operation operation_;
};

template <class Operation>
std::unique_ptr<Kernel> makeFusedBinary(Operation operation) {
    return std::make_unique<FusedBinaryKernel<Operation>>(operation);
}

/// a·sigmoid(b) of the two halves a and b of one fp32 tensor along an axis (a gated linear unit
/// without its split).
class SplitSigmoidGateKernel final : public Kernel {
public:
    // valueFirst_ picks which half is multiplied and which passes through the sigmoid.
    SplitSigmoidGateKernel(int64_t axis, bool valueFirst) : axis_(axis), valueFirst_(valueFirst) {}

    bool foldable() const override { return false; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        // A negative axis is rejected, not wrapped, and an odd size along the axis cannot be
        // halved.
        if (x.dataType != DataType::float32 || !x.hasFixedShape() || axis_ < 0 ||
            axis_ >= static_cast<int64_t>(x.shape.size()) || x.shape[static_cast<size_t>(axis_)] % 2 != 0)
            shapeError("a gate needs an fp32 tensor of fixed shape, even along its axis");
        Shape shape = x.shape;
        shape[static_cast<size_t>(axis_)] /= 2;
        outputs[0] = ValueInfo{DataType::float32, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const auto axis = static_cast<size_t>(axis_);
        const int64_t outer = product(x.shape(), 0, axis);
        // One half of one outer index: half the axis times everything after it.
        const int64_t half = x.shape()[axis] / 2 * product(x.shape(), axis + 1, x.shape().size());
        const float* source = x.data<float>();
        float* out = call.outputs[0].mutableData<float>();
        parallelFor(outer * half, kBinaryGrain, [&](int64_t begin, int64_t end) {
            while (begin < end) {
                // Output index o·half + i reads input position o·2·half + i. A chunk is cut where
                // it crosses a block edge, so each zip stays inside one block. For example half
                // 15, begin 10, end 40 runs [10, 15), [15, 30) and [30, 40).
                const int64_t o = begin / half, i = begin % half, count = std::min(end - begin, half - i);
                const float* first = source + o * 2 * half + i;
                const float* a = valueFirst_ ? first : first + half;
                const float* b = valueFirst_ ? first + half : first;
                zipValues(a, b, out + begin, count, [](float v, float g) { return v * fastSigmoid(g); });
                begin += count;
            }
        });
    }

private:
    int64_t axis_;
    bool valueFirst_;
};

}  // namespace

std::unique_ptr<Kernel> makeScaledAdd(float scale) {
    // The result is x + scale·y, computed elementwise over two same-shaped fp32 tensors.
    return makeFusedBinary([scale](float x, float y) { return x + scale * y; });
}

std::unique_ptr<Kernel> makeSigmoidGate() {
    // The sigmoid is applied to the second operand, which scales the first.
    return makeFusedBinary([](float a, float b) { return a * fastSigmoid(b); });
}

std::unique_ptr<Kernel> makeSplitSigmoidGate(int64_t axis, bool valueFirst) {
    return std::make_unique<SplitSigmoidGateKernel>(axis, valueFirst);
}

void registerElementwiseKernels(KernelTable& table) {
    ARITHMETIC("add", a + b, wrapAdd(a, b));
    ARITHMETIC("sub", a - b, wrapSub(a, b));
    ARITHMETIC("mul", a * b, wrapMul(a, b));
    // On int32, real_div truncates toward zero, and division by zero gives 0.
    ARITHMETIC("real_div", a / b, truncatingDivide(a, b));
    ARITHMETIC("floor_div", std::floor(a / b), flooringDivide(a, b));
    // The float form also takes the divisor's sign: -7 mod 3 = -7 - floor(-2.33)·3 = -7 + 9 = 2.
    ARITHMETIC("mod", a - std::floor(a / b) * b, flooringModulo(a, b));
    ARITHMETIC("pow", std::pow(a, b), integerPower(a, b));
    // fmax and fmin return the non-NaN argument, so fmax(NaN, 2) gives 2.
    ARITHMETIC("maximum", std::fmax(a, b), std::max(a, b));
    ARITHMETIC("minimum", std::fmin(a, b), std::min(a, b));
    COMPARISON("equal", a == b);
    COMPARISON("not_equal", a != b);
    COMPARISON("less", a < b);
    COMPARISON("less_equal", a <= b);
    COMPARISON("greater", a > b);
    COMPARISON("greater_equal", a >= b);
    LOGICAL("logical_and", a && b);
    LOGICAL("logical_or", a || b);
    LOGICAL("logical_xor", a != b);

    table["abs"] = {[](KernelBuilder& b) {
                        return makeUnary(
                            b, [](float x) { return std::fabs(x); },
                            [](int32_t x) { return x < 0 ? wrapSub(0, x) : x; });
                    },
                    Opset::iOS15};
    table["sign"] = {[](KernelBuilder& b) {
                         return makeUnary(
                             b, [](float x) { return x > 0   ? 1.0f
                                                     : x < 0 ? -1.0f
                                                             : 0.0f; },
                             [](int32_t x) { return x > 0   ? 1
                                                    : x < 0 ? -1
                                                            : 0; });
                     },
                     Opset::iOS15};
    table["square"] = {[](KernelBuilder& b) {
                           return makeUnary(
                               b, [](float x) { return x * x; }, [](int32_t x) { return wrapMul(x, x); });
                       },
                       Opset::iOS15};
    table["exp2"] = {[](KernelBuilder& b) {
                         return makeUnary(
                             b, [](float x) { return std::exp2(x); },
                             [](int32_t x) { return x < 0     ? 0
                                                    : x >= 31 ? 0
                                                              : int32_t{1} << x; });
                     },
                     Opset::iOS15};
    FLOAT_UNARY("exp", std::exp(x));
    table["erf"] = {[](KernelBuilder& b) { return makeUnary(b, ErfOperation{}); }, Opset::iOS15};
    FLOAT_UNARY("sqrt", std::sqrt(x));
    FLOAT_UNARY("floor", std::floor(x));
    FLOAT_UNARY("ceil", std::ceil(x));
    FLOAT_UNARY("sin", std::sin(x));
    FLOAT_UNARY("cos", std::cos(x));
    FLOAT_UNARY("tan", std::tan(x));
    FLOAT_UNARY("asin", std::asin(x));
    FLOAT_UNARY("acos", std::acos(x));
    FLOAT_UNARY("atan", std::atan(x));
    FLOAT_UNARY("sinh", std::sinh(x));
    FLOAT_UNARY("cosh", std::cosh(x));
    FLOAT_UNARY("atanh", std::atanh(x));
    // nearbyint follows the current rounding mode; under the default ties-to-even mode, 2.5 gives
    // 2.
    FLOAT_UNARY("round", std::nearbyint(x));
    table["log"] = {
        [](KernelBuilder& b) { return makeWithEpsilon(b, 1e-45, [](float x) { return std::log(x); }); },
        Opset::iOS15};
    table["rsqrt"] = {[](KernelBuilder& b) {
                          return makeWithEpsilon(b, 1e-12, [](float x) { return 1.0f / std::sqrt(x); });
                      },
                      Opset::iOS15};
    // With the default epsilon, an input of 0 gives 1/1e-4, about 1e4.
    table["inverse"] = {
        [](KernelBuilder& b) { return makeWithEpsilon(b, 1e-4, [](float x) { return 1.0f / x; }); },
        Opset::iOS15};
    table["clip"] = {makeClip, Opset::iOS15};
    table["threshold"] = {makeThreshold, Opset::iOS15};
    table["logical_not"] = {[](KernelBuilder& b) -> std::unique_ptr<Kernel> {
                                b.input("x");
                                return std::make_unique<LogicalNotKernel>();
                            },
                            Opset::iOS15};
    table["select"] = {makeSelect, Opset::iOS15};
    table["cast"] = {makeCast, Opset::iOS15};
}

}  // namespace platform::ml::program
