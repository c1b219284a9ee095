/*
 * Implements the helpers the kernels share: validation that throws an invalid-program error
 * through shapeError, axis and broadcast shape arithmetic, a thread-local flag that makes compact
 * fp16 weights count as fp32, and fp32 staging of tensor data. FloatInput and FloatOutput let a
 * kernel compute in fp32 whatever the storage type. fp32 tensors are used in place; fp16 is
 * converted on the pool and written back by finish(). The copy routines gather strided views row
 * by row or in tiles, and split large jobs across parallelFor so that each chunk writes its own
 * range of the output.
 */
#include "platform/ml/program/kernels/KernelSupport.hpp"

#include <algorithm>
#include <cstddef>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

void shapeError(const std::string& reason) {
    // The empty first argument leaves the operation unnamed here. Callers treat this function as
    // never returning, so it must always throw.
    throw ProgramError::invalidProgram("", reason);
}

void checkIndexType(const ValueInfo& indices, Opset opset) {
    // int32 is accepted at every opset; 16-bit types need iOS16 and 8-bit types need iOS17. For
    // example, uint8 at iOS16 breaks out of the switch and reaches the error below, as does every
    // other type.
    switch (indices.dataType) {
        case DataType::int32:
            return;
        case DataType::int16:
        case DataType::uint16:
            if (opset >= Opset::iOS16) return;
            break;
        case DataType::int8:
        case DataType::uint8:
            if (opset >= Opset::iOS17) return;
            break;
        default:
            break;
    }
    shapeError("indices cannot be " + std::string(rawValue(indices.dataType)));
}

int64_t normalizeAxis(int64_t axis, int64_t rank) {
    // The valid range is [-rank, rank). Rank 0 therefore rejects every axis, and axis -1 with rank
    // 4 becomes 3.
    if (axis < -rank || axis >= rank)
        shapeError("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    return axis < 0 ? axis + rank : axis;
}

Shape broadcastShapes(const Shape& a, const Shape& b) {
    // Shapes are aligned at their last axes, and a missing leading axis counts as 1. For example,
    // [3,1,5] and [4,1] give [3,4,5]. Negative sizes mean unknown: two equal unknowns, or an
    // unknown against 1, stay unknown.
    const size_t rank = std::max(a.size(), b.size());
    Shape result(rank);
    for (size_t i = 0; i < rank; ++i) {
        // i + a.size() >= rank is true exactly when axis i lies within a's right-aligned range, so
        // the subtraction below cannot wrap.
        const int64_t x = i + a.size() >= rank ? a[i + a.size() - rank] : 1;
        const int64_t y = i + b.size() >= rank ? b[i + b.size() - rank] : 1;
        if (x == y) {
            result[i] = x;
        } else if (x == 1) {
            result[i] = y;
        } else if (y == 1) {
            result[i] = x;
        } else if (x < 0 || y < 0) {
            // One side unknown: the known non-1 side decides.
            result[i] = x < 0 ? y : x;
        } else {
            shapeError("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
        }
    }
    return result;
}

bool isFloat16Or32(DataType type) {
    return type == DataType::float16 || type == DataType::float32;
}

size_t elementSize(DataType type) {
    if (type == DataType::string || isSubByte(type))
        shapeError("element type " + std::string(rawValue(type)) + " is not supported here");
    // The size comes from the bit width divided by 8, which is why string and sub-byte types are
    // rejected above.
    return static_cast<size_t>(bitWidth(type) / 8);
}

void requireFloat(const ValueInfo& info, const std::string& what) {
    if (!isFloat16Or32(info.dataType))
        shapeError(what + " must be fp16 or fp32, not " + std::string(rawValue(info.dataType)));
}

void requireFloat32OfOneShape(const ValueInfo& x, const ValueInfo& y) {
    // Because x.shape must equal y.shape, checking that x's shape is fixed is enough for y as
    // well.
    if (x.dataType != DataType::float32 || y.dataType != DataType::float32 || !x.hasFixedShape() ||
        x.shape != y.shape)
        shapeError("operands must be fp32 tensors of one fixed shape");
}

void requireType(const ValueInfo& info, std::initializer_list<DataType> allowed, const std::string& what) {
    for (DataType type : allowed)
        if (info.dataType == type) return;
    shapeError(what + " cannot be " + std::string(rawValue(info.dataType)));
}

void requireIntegerVector(const ValueInfo& info, const std::string& what) {
    if (!isInteger(info.dataType)) shapeError(what + " must hold integers");
    // A value of unknown rank passes this check; only the integer element type is enforced for it.
    if (info.rankKnown && info.rank() != 1) shapeError(what + " must be a vector");
}

namespace {
// The flag is per thread, so a scope opened on one thread does not affect kernels asked about on
// another.
thread_local bool widenedFloat16 = false;
}  // namespace

// The constructor saves the previous flag so that nested scopes unwind correctly. An inner scope
// restores true, and only the outermost scope restores false.
WidenedFloat16Scope::WidenedFloat16Scope() : previous_(widenedFloat16) {
    widenedFloat16 = true;
}

WidenedFloat16Scope::~WidenedFloat16Scope() {
    widenedFloat16 = previous_;
}

DataType compactWeightType(DataType type) {
    // Only fp16 is changed, and only while a scope is open; every other type passes through
    // unchanged.
    return widenedFloat16 && type == DataType::float16 ? DataType::float32 : type;
}

std::vector<int64_t> toInt64(const Tensor& tensor) {
    std::vector<int64_t> values(static_cast<size_t>(tensor.elementCount()));
    // int32 is read straight from storage. Every other type goes through elementAsInt64 one
    // element at a time.
    if (tensor.dataType() == DataType::int32) {
        const int32_t* data = tensor.data<int32_t>();
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = data[i];
        return values;
    }
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = tensor.elementAsInt64(static_cast<int64_t>(i));
    return values;
}

namespace {

/// Elements per parallel chunk of an fp16 conversion.
constexpr int64_t kConversionGrain = int64_t{1} << 17;

}  // namespace

FloatInput::FloatInput(const Tensor& tensor) {
    if (tensor.dataType() == DataType::float32) {
        // An fp32 tensor is borrowed rather than copied, so the tensor must outlive this object
        // and its data().
        data_ = tensor.data<float>();
        return;
    }
    const int64_t count = tensor.elementCount();
    // The buffer holds at least one float, so even an empty tensor gets a real allocation.
    buffer_.reset(new float[static_cast<size_t>(std::max<int64_t>(count, 1))]);
    data_ = buffer_.get();
    if (tensor.dataType() == DataType::float16) {
        const uint16_t* source = tensor.data<uint16_t>();
        float* target = buffer_.get();
        // Chunks of 2^17 elements convert disjoint ranges of source into target, so the chunks can
        // run concurrently.
        parallelFor(count, kConversionGrain, [&](int64_t begin, int64_t end) {
            halfToFloat(source + begin, target + begin, static_cast<size_t>(end - begin));
        });
        return;
    }
    // Other types are converted through a temporary vector, which is then copied into the buffer.
    const std::vector<float> values = tensor.toFloat32();
    std::copy(values.begin(), values.end(), buffer_.get());
}

// An fp32 output is written in place. Any other type is staged in a scratch buffer, and finish()
// is the only step that stores it into the tensor.
FloatOutput::FloatOutput(Tensor& tensor) : tensor_(tensor) {
    if (tensor.dataType() == DataType::float32) {
        data_ = tensor.mutableData<float>();
        return;
    }
    buffer_.reset(new float[static_cast<size_t>(std::max<int64_t>(tensor.elementCount(), 1))]);
    data_ = buffer_.get();
}

void FloatOutput::finish() {
    // For fp32 there is nothing to do, because kernels already wrote into the tensor itself.
    if (tensor_.dataType() == DataType::float32) return;
    if (tensor_.dataType() == DataType::float16) {
        const float* source = buffer_.get();
        uint16_t* target = tensor_.mutableData<uint16_t>();
        parallelFor(tensor_.elementCount(), kConversionGrain, [&](int64_t begin, int64_t end) {
            floatToHalf(source + begin, target + begin, static_cast<size_t>(end - begin));
        });
        return;
    }
    // An output that is neither fp32 nor fp16 is reported only here, after the kernel has already
    // computed into the buffer.
    shapeError("float result stored as " + std::string(rawValue(tensor_.dataType())));
}

std::vector<float> floatCopy(const Tensor& tensor) {
    return tensor.toFloat32();
}

AxisSplit splitAxes(const Shape& shape, const std::vector<int64_t>& axes) {
    // Axes must already be normalized and in range, because they index isReduced directly.
    const Shape strides = rowMajorStrides(shape);
    std::vector<bool> isReduced(shape.size(), false);
    for (int64_t axis : axes)
        isReduced[static_cast<size_t>(axis)] = true;
    // The lambda builds the cartesian product of offsets with the first listed dimension
    // outermost. For example, shape [2,3,4] with axes {1} has strides [12,4,1]. The kept
    // dimensions 0 and 2 give {0,1,2,3,12,13,14,15}, and the reduced dimension gives {0,4,8}.
    auto offsets = [&](const std::vector<size_t>& dims) {
        std::vector<int64_t> result{0};
        for (size_t dim : dims) {
            std::vector<int64_t> next;
            next.reserve(result.size() * static_cast<size_t>(shape[dim]));
            for (int64_t base : result)
                for (int64_t i = 0; i < shape[dim]; ++i)
                    next.push_back(base + i * strides[dim]);
            result = std::move(next);
        }
        return result;
    };
    std::vector<size_t> keptDims, reducedDims;
    for (size_t d = 0; d < shape.size(); ++d)
        if (!isReduced[d]) keptDims.push_back(d);
    for (int64_t axis : axes)
        reducedDims.push_back(static_cast<size_t>(axis));
    return AxisSplit{offsets(keptDims), offsets(reducedDims)};
}

namespace {

/// Steps the index `counter` over the first `depth` dimensions of `shape` (the last fastest),
/// moving `offset` by `strides`; false once every index has been visited.
bool advance(std::vector<int64_t>& counter, int64_t& offset, const Shape& shape,
             const std::vector<int64_t>& strides, size_t depth) {
    // The counter works like an odometer. It advances the deepest dimension below depth and adds
    // that dimension's stride. On wrap-around it removes the whole span of that dimension and
    // carries the step to the next outer one. It returns false once even the outermost dimension
    // has wrapped.
    for (size_t d = depth; d-- > 0;) {
        ++counter[d];
        offset += strides[d];
        if (counter[d] < shape[d]) return true;
        offset -= strides[d] * shape[d];
        counter[d] = 0;
    }
    return false;
}

template <class T>
void stridedCopyOf(const T* input, int64_t base, const Shape& shape, const std::vector<int64_t>& strides,
                   T* output) {
    const size_t rank = shape.size();
    // Any zero-size dimension means there is nothing to copy.
    for (int64_t size : shape)
        if (size == 0) return;
    if (rank == 0) {
        output[0] = input[base];
        return;
    }
    const int64_t count = shape.back();
    const int64_t step = strides.back();
    // The input is contiguous along the second-to-last axis but not the last one. Row-wise copies
    // would then read with a large stride, so this case is copied in 32x32 tiles instead.
    if (rank >= 2 && step != 1 && strides[rank - 2] == 1 && shape[rank - 2] > 1) {
        // The last two dimensions are a transposed matrix: copied in tiles, so that both the
        // reads and the writes stay within a few cache lines at a time.
        const int64_t rows = shape[rank - 2];
        Shape outer(shape.begin(), shape.end() - 2);
        std::vector<int64_t> outerStrides(strides.begin(), strides.end() - 2);
        // A rank-2 shape gets a dummy outer dimension of size 1 and stride 0, so the loop runs
        // once and advance then ends it.
        if (outer.empty()) {
            outer.push_back(1);
            outerStrides.push_back(0);
        }
        const int64_t matrix = rows * count;
        std::vector<int64_t> counter(outer.size(), 0);
        int64_t offset = base;
        T* target = output;
        constexpr int64_t kTile = 32;
        while (true) {
            for (int64_t r0 = 0; r0 < rows; r0 += kTile)
                for (int64_t c0 = 0; c0 < count; c0 += kTile) {
                    const int64_t r1 = std::min(rows, r0 + kTile), c1 = std::min(count, c0 + kTile);
                    for (int64_t r = r0; r < r1; ++r)
                        for (int64_t c = c0; c < c1; ++c)
                            target[r * count + c] = input[offset + r + c * step];
                }
            // Each outer index fills one rows x count matrix of output, laid out contiguously.
            target += matrix;
            if (!advance(counter, offset, outer, outerStrides, outer.size())) return;
        }
    }
    // In the general path, each innermost row is copied with memcpy when it is contiguous, or
    // gathered at its stride otherwise. advance then walks the rank-1 outer dimensions; for rank 1
    // it stops after the single row.
    std::vector<int64_t> counter(rank, 0);
    int64_t offset = base;
    T* target = output;
    while (true) {
        if (step == 1) {
            std::memcpy(target, input + offset, static_cast<size_t>(count) * sizeof(T));
        } else {
            for (int64_t i = 0; i < count; ++i)
                target[i] = input[offset + i * step];
        }
        target += count;
        if (!advance(counter, offset, shape, strides, rank - 1)) return;
    }
}

void stridedCopySerial(const void* input, int64_t base, const Shape& shape,
                       const std::vector<int64_t>& strides, void* output, size_t width) {
    // Elements are copied as raw bit patterns of their width. Any width other than 1, 2 or 4 is
    // copied as 8-byte elements.
    switch (width) {
        case 1:
            return stridedCopyOf(static_cast<const uint8_t*>(input), base, shape, strides,
                                 static_cast<uint8_t*>(output));
        case 2:
            return stridedCopyOf(static_cast<const uint16_t*>(input), base, shape, strides,
                                 static_cast<uint16_t*>(output));
        case 4:
            return stridedCopyOf(static_cast<const uint32_t*>(input), base, shape, strides,
                                 static_cast<uint32_t*>(output));
        default:
            return stridedCopyOf(static_cast<const uint64_t*>(input), base, shape, strides,
                                 static_cast<uint64_t*>(output));
    }
}

}  // namespace

void copyBytes(void* target, const void* source, size_t bytes) {
    constexpr int64_t kCopyGrain = int64_t{1} << 19;  // bytes per parallel chunk
    // Chunks are 2^19 bytes, and each chunk copies its own byte range.
    if (bytes == 0) return;
    parallelFor(static_cast<int64_t>(bytes), kCopyGrain, [&](int64_t begin, int64_t end) {
        std::memcpy(static_cast<std::byte*>(target) + begin, static_cast<const std::byte*>(source) + begin,
                    static_cast<size_t>(end - begin));
    });
}

void stridedCopy(const void* input, int64_t base, const Shape& shape, const std::vector<int64_t>& strides,
                 void* output, size_t width) {
    // A large copy is split along its outermost dimension of more than one index, across the pool.
    constexpr int64_t kCopyGrain = int64_t{1} << 17;
    size_t outer = 0;
    // Leading size-1 axes are skipped, but the search never reaches the last axis, so the split
    // axis always has an inner extent.
    while (outer + 1 < shape.size() && shape[outer] == 1)
        ++outer;
    const int64_t total = product(shape, 0, shape.size());
    // The copy runs in parallel only for at least 2^18 elements with a splittable axis of size
    // above 1. For example, shape [1,512,1024] gives outer = 1 and inner = 1024, so the grain is
    // 131072 / 1024 = 128 rows per chunk.
    if (total >= 2 * kCopyGrain && outer + 1 < shape.size() && shape[outer] > 1) {
        const int64_t inner = total / shape[outer];
        parallelFor(shape[outer], std::max<int64_t>(1, kCopyGrain / std::max<int64_t>(inner, 1)),
                    [&](int64_t begin, int64_t end) {
                        // Each chunk copies outer indices [begin, end). Its input base shifts by
                        // begin·strides[outer] and its output by begin·inner elements.
                        Shape part = shape;
                        part[outer] = end - begin;
                        stridedCopySerial(
                            input, base + begin * strides[outer], part, strides,
                            static_cast<std::byte*>(output) + static_cast<size_t>(begin * inner) * width,
                            width);
                    });
        return;
    }
    stridedCopySerial(input, base, shape, strides, output, width);
}

}  // namespace platform::ml::program
