#include <immintrin.h>

#include <algorithm>
#include <array>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

namespace {

/// Output elements below which the sum runs on the calling thread alone, and the least work of one
/// part on the pool. A sum reads and writes little per element, yet a decoder's fp16 self cache of
/// 8 × 108 × 128 takes some tens of µs on one thread, once per cache and step: from 2^14 elements the
/// parts gain more than the hand-off to the pool costs.
constexpr int64_t kGrain = int64_t{1} << 14;

/// out[i] = a·b + c·d over a run of `count`, each operand read along the run (step 1) or held
/// (step 0) as its bit in `Along` says: a 1, b 2, c 4, d 8.
template <unsigned Along>
void sumRun(const std::array<const float*, 4>& operands, float* out, int64_t count) {
    const float* a = operands[0];
    const float* b = operands[1];
    const float* c = operands[2];
    const float* d = operands[3];
    const float heldA = a[0], heldB = b[0], heldC = c[0], heldD = d[0];
    forEachIndex(count, [=](int64_t i) {
        const float x = (Along & 1u) ? a[i] : heldA;
        const float y = (Along & 2u) ? b[i] : heldB;
        const float z = (Along & 4u) ? c[i] : heldC;
        const float w = (Along & 8u) ? d[i] : heldD;
        out[i] = x * y + z * w;
    });
}

using SumRun = void (*)(const std::array<const float*, 4>&, float*, int64_t);

template <unsigned... Along>
constexpr std::array<SumRun, sizeof...(Along)> sumRuns(std::integer_sequence<unsigned, Along...>) {
    return {&sumRun<Along>...};
}

constexpr auto kSumRuns = sumRuns(std::make_integer_sequence<unsigned, 16>{});

/// Elements of a run converted at a time where an operand or the result is fp16 (2 KB of fp32
/// each), in buffers that stay in the first-level cache.
constexpr int64_t kHalfChunk = 512;

/// Operand k of a run under AVX-512 at element i: 16 lanes read along the run (fp16 converted) or held.
struct HalfRunOperand {
    const float* floats = nullptr;
    const uint16_t* halves = nullptr;
    bool along = false;
    __m512 held;

    [[PLATFORM_ML_VECTOR_AVX512, gnu::always_inline]] __m512 at(int64_t i) const {
        if (!along) return held;
        if (halves != nullptr)
            return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(halves + i)));
        return _mm512_loadu_ps(floats + i);
    }
};

/// A run where an operand or the result is fp16, under AVX-512: 16 lanes at a time converted, summed
/// and converted back in registers, as many whole groups of 16 as the run has (returned); the rest is
/// left to the caller. Operand k is read from halves[k] (fp16) or floats[k] at element offsets[k],
/// along the run when bit k of `along` is set, else held. Each lane gives the bits the converting
/// path gives: F16C conversions, the fused multiply-add the compiler makes of a·b + c·d there
/// (fma(a, b, c·d)) and one rounding of the sum to fp16.
[[PLATFORM_ML_VECTOR_AVX512]] int64_t halfSumRunAvx512(const std::array<const float*, 4>& floats,
                                                       const std::array<const uint16_t*, 4>& halves,
                                                       const std::array<int64_t, 4>& offsets, unsigned along,
                                                       float* out, uint16_t* halfOut, int64_t run) {
    std::array<HalfRunOperand, 4> operands;
    for (size_t k = 0; k < 4; ++k) {
        HalfRunOperand& operand = operands[k];
        if (halves[k] != nullptr)
            operand.halves = halves[k] + offsets[k];
        else
            operand.floats = floats[k] + offsets[k];
        operand.along = ((along >> k) & 1u) != 0;
        operand.held = _mm512_set1_ps(operand.along               ? 0.0f
                                      : operand.halves != nullptr ? halfToFloat(*operand.halves)
                                                                  : *operand.floats);
    }
    const int64_t whole = run & ~int64_t{15};
    for (int64_t i = 0; i < whole; i += 16) {
        const __m512 sum = _mm512_fmadd_ps(operands[0].at(i), operands[1].at(i),
                                           _mm512_mul_ps(operands[2].at(i), operands[3].at(i)));
        if (out != nullptr) _mm512_storeu_ps(out + i, sum);
        if (halfOut != nullptr)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(halfOut + i),
                                _mm512_cvtps_ph(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    return whole;
}

/// a·b + c·d, each operand broadcast to the shape of the result: the two products of an add
/// made and summed on the way (passes/FuseProductSums.cpp), such as a cache blended with a new row
/// by masks. An operand may be fp16 (a cache read where it lies), converted a run at a time; the
/// sum is written as fp32, as fp16 (rounded once, as a cast of the fp32 sum rounds it), or both.
class ProductSumKernel final : public Kernel {
public:
    ProductSumKernel(bool floatResult, bool halfResult)
        : floatResult_(floatResult), halfResult_(halfResult) {}

    bool foldable() const override { return false; }
    size_t outputCount() const override { return (floatResult_ ? 1 : 0) + (halfResult_ ? 1 : 0); }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        Shape shape;
        for (size_t k = 0; k < 4; ++k) {
            const ValueInfo& operand = inputs[k];
            if ((operand.dataType != DataType::float32 && operand.dataType != DataType::float16) ||
                !operand.hasFixedShape())
                shapeError("a sum of products needs fp32 or fp16 operands of fixed shapes");
            shape = k == 0 ? operand.shape : broadcastShapes(shape, operand.shape);
        }
        size_t output = 0;
        if (floatResult_) outputs[output++] = ValueInfo{DataType::float32, shape, true, {}};
        if (halfResult_) outputs[output] = ValueInfo{DataType::float16, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Shape& shape = call.outputs[0].shape();
        std::array<const Shape*, 4> shapes{};
        std::array<const float*, 4> floats{};
        std::array<const uint16_t*, 4> halves{};
        bool anyHalf = halfResult_;
        for (size_t k = 0; k < 4; ++k) {
            shapes[k] = &call.inputs[k]->shape();
            if (call.inputs[k]->dataType() == DataType::float16) {
                halves[k] = call.inputs[k]->data<uint16_t>();
                anyHalf = true;
            } else {
                floats[k] = call.inputs[k]->data<float>();
            }
        }
        float* out = floatResult_ ? call.outputs[0].mutableData<float>() : nullptr;
        uint16_t* halfOut =
            halfResult_ ? call.outputs[floatResult_ ? 1 : 0].mutableData<uint16_t>() : nullptr;
        const int64_t count = call.outputs[0].elementCount();
        if (count == 0) return;
        const bool inRegisters = anyHalf && vectorLevel() == VectorLevel::avx512;
        // A run of `run` results from element `outputOffset`, operand k read from element offsets[k]
        // along the run or held (`along`, bit k).
        auto sumRunAt = [&](const std::array<int64_t, 4>& offsets, unsigned along, int64_t outputOffset,
                            int64_t run) {
            if (!anyHalf) {
                std::array<const float*, 4> at{};
                for (size_t k = 0; k < 4; ++k)
                    at[k] = floats[k] + offsets[k];
                kSumRuns[along](at, out + outputOffset, run);
                return;
            }
            int64_t done = 0;
            if (inRegisters)
                done = halfSumRunAvx512(floats, halves, offsets, along,
                                        out != nullptr ? out + outputOffset : nullptr,
                                        halfOut != nullptr ? halfOut + outputOffset : nullptr, run);
            if (done == run) return;
            thread_local std::array<float, 5 * kHalfChunk> buffers;
            float* sums = buffers.data() + 4 * kHalfChunk;
            for (; done < run; done += kHalfChunk) {
                const int64_t n = std::min(kHalfChunk, run - done);
                std::array<const float*, 4> at{};
                for (size_t k = 0; k < 4; ++k) {
                    const int64_t from = offsets[k] + ((along >> k) & 1u ? done : 0);
                    if (halves[k] == nullptr) {
                        at[k] = floats[k] + from;
                        continue;
                    }
                    float* converted = buffers.data() + k * kHalfChunk;
                    halfToFloat(halves[k] + from, converted, static_cast<size_t>((along >> k) & 1u ? n : 1));
                    at[k] = converted;
                }
                float* target = out != nullptr ? out + outputOffset + done : sums;
                kSumRuns[along](at, target, n);
                if (halfOut != nullptr)
                    floatToHalf(target, halfOut + outputOffset + done, static_cast<size_t>(n));
            }
        };
        // The part [begin, end) of dimension `outer` of the result (all of it when `outer` is the
        // rank): each operand that runs along that dimension starts at the part's first index.
        auto sumPart = [&](size_t outer, int64_t begin, int64_t end) {
            Shape outPart = shape;
            std::array<Shape, 4> parts;
            std::array<int64_t, 4> starts{};
            std::array<const Shape*, 4> partShapes{};
            int64_t outOffset = 0;
            if (outer < shape.size()) {
                outPart[outer] = end - begin;
                outOffset = begin * product(shape, outer + 1, shape.size());
            }
            for (size_t k = 0; k < 4; ++k) {
                parts[k] = *shapes[k];
                const auto position =
                    static_cast<int64_t>(outer) - static_cast<int64_t>(shape.size() - parts[k].size());
                if (outer < shape.size() && position >= 0 && parts[k][static_cast<size_t>(position)] != 1) {
                    parts[k][static_cast<size_t>(position)] = end - begin;
                    starts[k] =
                        begin * product(*shapes[k], static_cast<size_t>(position) + 1, parts[k].size());
                }
                partShapes[k] = &parts[k];
            }
            forEachBroadcast<4>(
                outPart, partShapes,
                [&](const std::array<int64_t, 4>& offsets, const std::array<int64_t, 4>& strides,
                    int64_t outputOffset, int64_t run) {
                    std::array<int64_t, 4> at{};
                    unsigned along = 0;
                    for (size_t k = 0; k < 4; ++k) {
                        at[k] = starts[k] + offsets[k];
                        along |= strides[k] != 0 ? 1u << k : 0u;
                    }
                    sumRunAt(at, along, outOffset + outputOffset, run);
                });
        };
        size_t outer = 0;
        while (outer < shape.size() && shape[outer] == 1)
            ++outer;
        if (count < 2 * kGrain || outer == shape.size()) {
            sumPart(shape.size(), 0, 0);
            return;
        }
        const int64_t inner = count / shape[outer];
        parallelFor(shape[outer], std::max<int64_t>(1, kGrain / std::max<int64_t>(inner, 1)),
                    [&](int64_t begin, int64_t end) { sumPart(outer, begin, end); });
    }

private:
    bool floatResult_;
    bool halfResult_;
};

}  // namespace

std::unique_ptr<Kernel> makeProductSum(bool floatResult, bool halfResult) {
    return std::make_unique<ProductSumKernel>(floatResult, halfResult);
}

}  // namespace platform::ml::program
