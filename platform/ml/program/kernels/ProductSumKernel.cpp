#include <algorithm>
#include <array>

#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace {

/// Output elements below which the sum runs on the calling thread alone, and the least work of one
/// part on the pool (as the binary elementwise kernels split theirs).
constexpr int64_t kGrain = int64_t{1} << 17;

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

/// a·b + c·d, each operand broadcast to the shape of the result: the two products of an add
/// made and summed on the way (passes/FuseProductSums.cpp), such as a cache blended with a new row
/// by masks.
class ProductSumKernel final : public Kernel {
public:
    bool foldable() const override { return false; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        Shape shape;
        for (size_t k = 0; k < 4; ++k) {
            const ValueInfo& operand = inputs[k];
            if (operand.dataType != DataType::float32 || !operand.hasFixedShape())
                shapeError("a sum of products needs fp32 operands of fixed shapes");
            shape = k == 0 ? operand.shape : broadcastShapes(shape, operand.shape);
        }
        outputs[0] = ValueInfo{DataType::float32, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Shape& shape = call.outputs[0].shape();
        std::array<const Shape*, 4> shapes{};
        std::array<const float*, 4> data{};
        for (size_t k = 0; k < 4; ++k) {
            shapes[k] = &call.inputs[k]->shape();
            data[k] = call.inputs[k]->data<float>();
        }
        float* out = call.outputs[0].mutableData<float>();
        const int64_t count = call.outputs[0].elementCount();
        if (count == 0) return;
        // The part [begin, end) of dimension `outer` of the result (all of it when `outer` is the
        // rank): each operand that runs along that dimension starts at the part's first index.
        auto sumPart = [&](size_t outer, int64_t begin, int64_t end) {
            Shape outPart = shape;
            std::array<Shape, 4> parts;
            std::array<const float*, 4> starts = data;
            std::array<const Shape*, 4> partShapes{};
            int64_t outOffset = 0;
            if (outer < shape.size()) {
                outPart[outer] = end - begin;
                outOffset = begin * product(shape, outer + 1, shape.size());
            }
            for (size_t k = 0; k < 4; ++k) {
                parts[k] = *shapes[k];
                const auto position = static_cast<int64_t>(outer) -
                                      static_cast<int64_t>(shape.size() - parts[k].size());
                if (outer < shape.size() && position >= 0 && parts[k][static_cast<size_t>(position)] != 1) {
                    parts[k][static_cast<size_t>(position)] = end - begin;
                    starts[k] += begin * product(*shapes[k], static_cast<size_t>(position) + 1, parts[k].size());
                }
                partShapes[k] = &parts[k];
            }
            forEachBroadcast<4>(outPart, partShapes,
                                [&](const std::array<int64_t, 4>& offsets, const std::array<int64_t, 4>& strides,
                                    int64_t outputOffset, int64_t run) {
                                    std::array<const float*, 4> at{};
                                    unsigned along = 0;
                                    for (size_t k = 0; k < 4; ++k) {
                                        at[k] = starts[k] + offsets[k];
                                        along |= strides[k] != 0 ? 1u << k : 0u;
                                    }
                                    kSumRuns[along](at, out + outOffset + outputOffset, run);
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
};

}  // namespace

std::unique_ptr<Kernel> makeProductSum() {
    return std::make_unique<ProductSumKernel>();
}

}  // namespace platform::ml::program
