#pragma once

#include <algorithm>
#include <memory>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

/// Elementwise unary kernels over fp16/fp32 (computed in fp32) and, when given an
/// integer operation, int32. Shared by the elementwise and activation families.
/// Large tensors are split across the pool in runs of `kUnaryGrain` elements, each run a
/// vectorised loop (VectorLoops.hpp); real fp16 runs are widened, computed and narrowed a block at a
/// time in a buffer that stays in the first-level cache, with no fp32 copy of the tensor.
namespace platform::ml::program {

struct NoIntegerOperation {};

/// Elements per parallel chunk of a unary kernel: enough work (tens of microseconds even for a
/// simple operation) to outweigh handing the chunk to another thread, which may have to be woken
/// or be cold; smaller tensors are computed on the calling thread alone.
inline constexpr int64_t kUnaryGrain = int64_t{1} << 17;

/// out[i] = op(in[i]) for fp16 values (bit patterns), computed in fp32 a block at a time with
/// vectorised conversions; `out` may be `in`.
template <class Operation>
void mapHalfValues(const uint16_t* in, uint16_t* out, int64_t count, const Operation& op) {
    constexpr int64_t kBlock = 1024;
    float block[kBlock];
    for (int64_t i = 0; i < count; i += kBlock) {
        const int64_t n = std::min(kBlock, count - i);
        halfToFloat(in + i, block, static_cast<size_t>(n));
        mapValues(block, block, n, op);
        floatToHalf(block, out + i, static_cast<size_t>(n));
    }
}

template <class FloatOperation, class IntegerOperation = NoIntegerOperation>
class UnaryKernel final : public Kernel {
public:
    UnaryKernel(FloatOperation floatOperation, IntegerOperation integerOperation)
        : floatOperation_(floatOperation), integerOperation_(integerOperation) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        constexpr bool integers = !std::is_same_v<IntegerOperation, NoIntegerOperation>;
        if (integers) {
            requireType(inputs[0], {DataType::float16, DataType::float32, DataType::int32}, "x");
        } else {
            requireFloat(inputs[0], "x");
        }
        outputs[0] = ValueInfo{inputs[0].dataType, inputs[0].shape, inputs[0].rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        Tensor& y = call.outputs[0];
        const int64_t count = x.elementCount();
        if constexpr (!std::is_same_v<IntegerOperation, NoIntegerOperation>) {
            if (x.dataType() == DataType::int32) {
                const int32_t* in = x.data<int32_t>();
                int32_t* out = y.mutableData<int32_t>();
                parallelFor(count, kUnaryGrain, [&](int64_t begin, int64_t end) {
                    mapValues(in + begin, out + begin, end - begin, integerOperation_);
                });
                return;
            }
        }
        if (x.dataType() == DataType::float16 && y.dataType() == DataType::float16) {
            const uint16_t* in = x.data<uint16_t>();
            uint16_t* out = y.mutableData<uint16_t>();
            parallelFor(count, kUnaryGrain, [&](int64_t begin, int64_t end) {
                mapHalfValues(in + begin, out + begin, end - begin, floatOperation_);
            });
            return;
        }
        FloatInput in(x);
        FloatOutput out(y);
        const float* source = in.data();
        float* target = out.data();
        parallelFor(count, kUnaryGrain, [&](int64_t begin, int64_t end) {
            mapValues(source + begin, target + begin, end - begin, floatOperation_);
        });
        out.finish();
    }

private:
    FloatOperation floatOperation_;
    [[no_unique_address]] IntegerOperation integerOperation_;
};

/// A float-only unary kernel on parameter `x`.
template <class FloatOperation>
std::unique_ptr<Kernel> makeUnary(KernelBuilder& builder, FloatOperation operation) {
    builder.input("x");
    return std::make_unique<UnaryKernel<FloatOperation>>(operation, NoIntegerOperation{});
}

/// A unary kernel on parameter `x` that also takes int32.
template <class FloatOperation, class IntegerOperation>
std::unique_ptr<Kernel> makeUnary(KernelBuilder& builder, FloatOperation floatOperation,
                                  IntegerOperation integerOperation) {
    builder.input("x");
    return std::make_unique<UnaryKernel<FloatOperation, IntegerOperation>>(floatOperation, integerOperation);
}

}  // namespace platform::ml::program
