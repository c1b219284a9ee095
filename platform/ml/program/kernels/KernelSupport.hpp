#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/Opset.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/ValueInfo.hpp"

/// Shared pieces of the kernels: shape errors, axis normalisation, numpy
/// broadcasting (with unknown sizes at plan time), fp32 views of fp16 data and
/// the broadcast loop. Internal to the interpreter.
///
/// Float kernels compute in fp32 whatever the storage type: `FloatInput` gives
/// fp32 data (converting fp16 once per call), `FloatOutput` collects fp32 results
/// and rounds them to fp16 on `finish()` when the output is fp16.
namespace platform::ml::program {

/// Throws the invalid-program error a kernel's inference reports (the plan adds the operation).
[[noreturn]] void shapeError(const std::string& reason);

/// Fails unless the index type is one the opset allows for gather and scatter
/// indices (int32; int16/uint16 from iOS16; int8/uint8 from iOS17).
void checkIndexType(const ValueInfo& indices, Opset opset);

/// a / b rounded up, for b > 0 and any sign of a.
inline int64_t ceilDivide(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

/// `axis` in [-rank, rank) made non-negative.
int64_t normalizeAxis(int64_t axis, int64_t rank);

/// Numpy broadcasting of two shapes; unknown sizes stay unknown unless the other side decides.
Shape broadcastShapes(const Shape& a, const Shape& b);

bool isFloat16Or32(DataType type);
/// Bytes per element; fails for sub-byte and string types.
size_t elementSize(DataType type);
/// Fails unless `info` is fp16 or fp32.
void requireFloat(const ValueInfo& info, const std::string& what);
/// Fails unless `x` and `y` are fp32 of one fixed shape (the operands of fused kernels).
void requireFloat32OfOneShape(const ValueInfo& x, const ValueInfo& y);
/// Fails unless the element type is one of `allowed`.
void requireType(const ValueInfo& info, std::initializer_list<DataType> allowed, const std::string& what);
/// Fails unless `info` holds integers and, when its rank is known, is a vector.
void requireIntegerVector(const ValueInfo& info, const std::string& what);

/// The plan holds values typed fp16 as fp32 where a step can take them so (FunctionPlan.hpp).
/// While it asks a kernel about, or runs, such a step, a scope of this kind is open on the
/// thread, and an fp16 weight the kernel keeps compact inside itself counts as fp32 for the
/// rule that a weight has the type of x (that rule was checked on the declared types).
class WidenedFloat16Scope {
public:
    WidenedFloat16Scope();
    ~WidenedFloat16Scope();
    WidenedFloat16Scope(const WidenedFloat16Scope&) = delete;
    WidenedFloat16Scope& operator=(const WidenedFloat16Scope&) = delete;

private:
    bool previous_;
};
/// The type a compact weight of element type `type` counts as (see WidenedFloat16Scope).
DataType compactWeightType(DataType type);

/// All elements as int64 (integer tensors; floats truncate).
std::vector<int64_t> toInt64(const Tensor& tensor);

/// fp16 data is converted on the pool into a buffer that is not cleared first.
class FloatInput {
public:
    explicit FloatInput(const Tensor& tensor);
    const float* data() const { return data_; }

private:
    std::unique_ptr<float[]> buffer_;
    const float* data_ = nullptr;
};

class FloatOutput {
public:
    explicit FloatOutput(Tensor& tensor);
    float* data() { return data_; }
    /// Stores the results in the tensor (rounding to fp16 when it is fp16).
    void finish();

private:
    Tensor& tensor_;
    std::unique_ptr<float[]> buffer_;
    float* data_ = nullptr;
};

/// fp32 copy of a constant (for kernels that keep weights in the compute type).
std::vector<float> floatCopy(const Tensor& tensor);

/// The broadcast loop: calls `inner(offsets, strides, outputOffset, count)` for runs of
/// `count` consecutive output elements, where input k is read at offsets[k] + j * strides[k]
/// (strides are 0 or 1) for j in [0, count). Adjacent dimensions are merged where possible.
template <size_t N, class Inner>
void forEachBroadcast(const Shape& output, const std::array<const Shape*, N>& inputs, Inner&& inner) {
    const size_t rank = output.size();
    int64_t total = 1;
    for (int64_t size : output)
        total *= size;
    if (total == 0) return;
    // Per-dimension strides of each input (0 where broadcast), dims of size 1 dropped.
    std::vector<int64_t> dims;
    std::vector<std::array<int64_t, N>> strides;
    std::array<int64_t, N> running{};
    running.fill(1);
    std::vector<std::array<int64_t, N>> allStrides(rank);
    for (size_t d = rank; d-- > 0;) {
        for (size_t k = 0; k < N; ++k) {
            const Shape& shape = *inputs[k];
            const int64_t offset = static_cast<int64_t>(rank) - static_cast<int64_t>(shape.size());
            const int64_t index = static_cast<int64_t>(d) - offset;
            const int64_t size = index >= 0 ? shape[static_cast<size_t>(index)] : 1;
            allStrides[d][k] = size == 1 ? 0 : running[k];
            running[k] *= size;
        }
    }
    for (size_t d = 0; d < rank; ++d) {
        if (output[d] == 1) continue;
        if (!dims.empty()) {
            bool mergeable = true;
            for (size_t k = 0; k < N; ++k)
                mergeable = mergeable && strides.back()[k] == allStrides[d][k] * output[d];
            if (mergeable) {
                dims.back() *= output[d];
                strides.back() = allStrides[d];
                continue;
            }
        }
        dims.push_back(output[d]);
        strides.push_back(allStrides[d]);
    }
    if (dims.empty()) {
        dims.push_back(1);
        strides.push_back({});
    }
    const size_t depth = dims.size();
    const int64_t count = dims.back();
    const std::array<int64_t, N> innerStrides = strides.back();
    std::vector<int64_t> counter(depth, 0);
    std::array<int64_t, N> offsets{};
    int64_t outputOffset = 0;
    while (true) {
        inner(offsets, innerStrides, outputOffset, count);
        outputOffset += count;
        if (depth == 1) return;
        size_t d = depth - 1;
        while (true) {
            if (d == 0) return;
            --d;
            ++counter[d];
            for (size_t k = 0; k < N; ++k)
                offsets[k] += strides[d][k];
            if (counter[d] < dims[d]) break;
            for (size_t k = 0; k < N; ++k)
                offsets[k] -= strides[d][k] * dims[d];
            counter[d] = 0;
        }
    }
}

/// Splits a shape into the positions kept and the positions reduced over `axes`
/// (in the order given): offsets of each kept index and of each reduced index,
/// so that element (o, r) is at kept[o] + reduced[r].
struct AxisSplit {
    std::vector<int64_t> kept;
    std::vector<int64_t> reduced;
};
AxisSplit splitAxes(const Shape& shape, const std::vector<int64_t>& axes);

/// Gathers a strided view: output element idx (row-major over `shape`) is input element
/// base + Σ idx[d]·strides[d]; elements are `width` bytes (1, 2, 4 or 8).
void stridedCopy(const void* input, int64_t base, const Shape& shape, const std::vector<int64_t>& strides,
                 void* output, size_t width);

/// memcpy, split across the pool when large.
void copyBytes(void* target, const void* source, size_t bytes);

/// Product of shape[begin, end).
inline int64_t product(const Shape& shape, size_t begin, size_t end) {
    int64_t value = 1;
    for (size_t i = begin; i < end; ++i)
        value *= shape[i];
    return value;
}

}  // namespace platform::ml::program
