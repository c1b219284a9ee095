// scaled_dot_product_attention: softmax(q · kᵀ / sqrt(E) + mask) · v per batch entry, in fp32.
//
// A bool mask lets a position be attended where it is true (false adds −∞); a float mask is added to
// the scores. A row whose every score is −∞ gives NaN, as the 0/0 of the softmax does. Batch entries
// (all dimensions before the last two) run in parallel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace {

/// Query rows per batch entry up to which plain loops beat a BLAS call.
constexpr int64_t kLoopRows = 4;

class AttentionKernel final : public Kernel {
public:
    explicit AttentionKernel(bool hasMask) : hasMask_(hasMask) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& q = inputs[0];
        const ValueInfo& k = inputs[1];
        const ValueInfo& v = inputs[2];
        requireFloat(q, "query");
        if (k.dataType != q.dataType || v.dataType != q.dataType)
            shapeError("query, key and value must have the same type");
        if (hasMask_)
            requireType(inputs[3], {DataType::boolean, DataType::float16, DataType::float32}, "attn_mask");
        if (!q.rankKnown || !k.rankKnown || !v.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(q.dataType);
            return;
        }
        const int64_t rank = q.rank();
        if (rank < 3 || k.rank() != rank || v.rank() != rank)
            shapeError("query, key and value must have the same rank, 3 or more");
        auto known = [](int64_t a, int64_t b) { return a >= 0 && b >= 0; };
        auto at = [&](const ValueInfo& info, int64_t d) { return info.shape[static_cast<size_t>(d)]; };
        Shape shape(q.shape.begin(), q.shape.end() - 1);
        for (int64_t d = 0; d < rank - 2; ++d) {
            for (const ValueInfo* other : {&k, &v})
                if (known(at(q, d), at(*other, d)) && at(q, d) != at(*other, d))
                    shapeError("query, key and value must have the same batch dimensions");
            if (shape[static_cast<size_t>(d)] < 0)
                shape[static_cast<size_t>(d)] = std::max(at(k, d), at(v, d));
        }
        if (known(at(q, rank - 1), at(k, rank - 1)) && at(q, rank - 1) != at(k, rank - 1))
            shapeError("query and key differ in embedding size");
        if (known(at(k, rank - 2), at(v, rank - 2)) && at(k, rank - 2) != at(v, rank - 2))
            shapeError("key and value differ in sequence length");
        if (hasMask_) {
            const ValueInfo& mask = inputs[3];
            Shape scores = shape;
            scores.push_back(at(k, rank - 2) >= 0 ? at(k, rank - 2) : at(v, rank - 2));
            if (mask.rankKnown) {
                if (mask.rank() > rank) shapeError("attn_mask has a higher rank than the scores");
                // Each mask size must be 1 or the scores' size.
                for (size_t i = 0; i < mask.shape.size(); ++i) {
                    const int64_t m = mask.shape[i];
                    const int64_t size = scores[scores.size() - mask.shape.size() + i];
                    if (known(m, size) && m != 1 && m != size)
                        shapeError("attn_mask " + shapeText(mask.shape) +
                                   " does not broadcast to the scores " + shapeText(scores));
                }
            }
        }
        shape.push_back(at(v, rank - 1));
        outputs[0] = ValueInfo{q.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& qTensor = *call.inputs[0];
        const Tensor& kTensor = *call.inputs[1];
        const Tensor& vTensor = *call.inputs[2];
        const Shape& qs = qTensor.shape();
        const size_t rank = qs.size();
        const int64_t batches = product(qs, 0, rank - 2);
        const int64_t l = qs[rank - 2];
        const int64_t e = qs[rank - 1];
        const int64_t s = kTensor.shape()[rank - 2];
        const int64_t ev = vTensor.shape()[rank - 1];

        // Mask strides over the scores' shape [batch…, L, S] (0 where the mask broadcasts).
        std::vector<float> mask;
        Shape maskStrides(rank, 0);
        if (hasMask_) {
            const Tensor& maskTensor = *call.inputs[3];
            if (maskTensor.dataType() == DataType::boolean) {
                const auto* flags = maskTensor.data<uint8_t>();
                mask.resize(static_cast<size_t>(maskTensor.elementCount()));
                for (size_t i = 0; i < mask.size(); ++i)
                    mask[i] = flags[i] ? 0.0f : -std::numeric_limits<float>::infinity();
            } else {
                mask = maskTensor.toFloat32();
            }
            Shape scores(qs.begin(), qs.end() - 1);
            scores.push_back(s);
            const Shape& ms = maskTensor.shape();
            const Shape strides = rowMajorStrides(ms);
            for (size_t i = 0; i < ms.size(); ++i) {
                const size_t d = rank - ms.size() + i;
                if (ms[i] != 1 && ms[i] != scores[d])
                    throw ProgramError::executionFailed("", "attn_mask does not broadcast to the scores");
                maskStrides[d] = ms[i] == 1 ? 0 : strides[i];
            }
        }

        // fp16 operands are converted one batch entry at a time, inside the parallel loop, into buffers
        // of the chunk (no whole-tensor fp32 copy of a long key/value cache).
        const bool half = qTensor.dataType() == DataType::float16;
        auto floats = [half](const Tensor& tensor, int64_t offset, int64_t count, float* buffer) {
            if (!half) return tensor.data<float>() + offset;
            halfToFloat(tensor.data<uint16_t>() + offset, buffer, static_cast<size_t>(count));
            return static_cast<const float*>(buffer);
        };
        FloatOutput out(call.outputs[0]);
        if (call.outputs[0].elementCount() == 0) return;
        if (s == 0 || e == 0) {
            // No key: softmax over nothing; no embedding: all scores 0. Both handled by the general path
            // except the empty key set, which gives NaN rows (0/0).
            if (s == 0) {
                std::fill(out.data(), out.data() + call.outputs[0].elementCount(),
                          std::numeric_limits<float>::quiet_NaN());
                out.finish();
                return;
            }
        }
        const float scale = 1.0f / std::sqrt(static_cast<float>(std::max<int64_t>(e, 1)));
        const Shape batchShape(qs.begin(), qs.end() - 2);
        // Few query rows (a decoder step): plain loops. Many rows: BLAS products (split further across
        // the pool when large, see MatrixProduct.hpp). Batch entries run in parallel either way.
        const bool useBlas = l > kLoopRows;
        auto process = [&](int64_t begin, int64_t end) {
            std::vector<float> scores(static_cast<size_t>(l * s));
            std::unique_ptr<float[]> converted;
            if (half) converted.reset(new float[static_cast<size_t>(l * e + s * e + s * ev)]);
            float* qBuffer = converted.get();
            float* kBuffer = half ? qBuffer + l * e : nullptr;
            float* vBuffer = half ? kBuffer + s * e : nullptr;
            for (int64_t b = begin; b < end; ++b) {
                const float* qb = floats(qTensor, b * l * e, l * e, qBuffer);
                const float* kb = floats(kTensor, b * s * e, s * e, kBuffer);
                const float* vb = floats(vTensor, b * s * ev, s * ev, vBuffer);
                float* ob = out.data() + b * l * ev;
                if (!useBlas) {
                    for (int64_t i = 0; i < l; ++i)
                        for (int64_t j = 0; j < s; ++j) {
                            const float* qi = qb + i * e;
                            const float* kj = kb + j * e;
                            float dot = 0.0f;
                            for (int64_t x = 0; x < e; ++x)
                                dot += qi[x] * kj[x];
                            scores[static_cast<size_t>(i * s + j)] = dot * scale;
                        }
                } else if (e == 0) {
                    std::fill(scores.begin(), scores.end(), 0.0f);
                } else {
                    multiplyMatrices(false, true, l, s, e, scale, qb, e, kb, e, 0.0f, scores.data(), s);
                }
                int64_t maskBase = 0;
                if (hasMask_) {
                    int64_t rest = b;
                    for (size_t d = batchShape.size(); d-- > 0;) {
                        maskBase += (rest % batchShape[d]) * maskStrides[d];
                        rest /= batchShape[d];
                    }
                }
                for (int64_t i = 0; i < l; ++i) {
                    float* row = scores.data() + i * s;
                    if (hasMask_) {
                        const float* m = mask.data() + maskBase + i * maskStrides[rank - 2];
                        const int64_t step = maskStrides[rank - 1];
                        for (int64_t j = 0; j < s; ++j)
                            row[j] += m[j * step];
                    }
                    const float largest = *std::max_element(row, row + s);
                    if (std::isinf(largest) && largest < 0) {
                        std::fill(row, row + s, std::numeric_limits<float>::quiet_NaN());
                        continue;
                    }
                    mapValues(row, row, s, [largest](float x) { return fastExp(x - largest); });
                    const float inverse = 1.0f / sumFloats(row, s, [](float x) { return x; });
                    mapValues(row, row, s, [inverse](float x) { return x * inverse; });
                }
                if (!useBlas) {
                    for (int64_t i = 0; i < l; ++i) {
                        float* oi = ob + i * ev;
                        std::fill(oi, oi + ev, 0.0f);
                        for (int64_t j = 0; j < s; ++j) {
                            const float weight = scores[static_cast<size_t>(i * s + j)];
                            const float* vj = vb + j * ev;
                            for (int64_t y = 0; y < ev; ++y)
                                oi[y] += weight * vj[y];
                        }
                    }
                } else if (ev > 0) {
                    multiplyMatrices(false, false, l, ev, s, 1.0f, scores.data(), s, vb, ev, 0.0f, ob, ev);
                }
            }
        };
        parallelFor(batches, 1, process);
        out.finish();
    }

private:
    bool hasMask_;
};

std::unique_ptr<Kernel> makeAttention(KernelBuilder& builder) {
    builder.input("query");
    builder.input("key");
    builder.input("value");
    const bool hasMask = builder.optionalInput("attn_mask") >= 0;
    return std::make_unique<AttentionKernel>(hasMask);
}

}  // namespace

void registerAttentionKernels(KernelTable& table) {
    table["scaled_dot_product_attention"] = {makeAttention, Opset::iOS18};
}

}  // namespace platform::ml::program
