// The attention of a few query rows over keys and values read through views of fp32 caches. Each
// batch entry (a head) runs on the pool; its key and value rows lie a whole cache row apart (all
// heads of a position side by side), each a short run of its own, so the rows of the next tile of
// keys and of the tile's values are prefetched while a tile is scored: the hardware prefetchers do
// not follow such a stream across pages.
#include "platform/ml/program/kernels/StridedCacheAttention.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Key and value rows a tile: the scores of a tile stay in the first-level cache, and the tile's
/// key rows (32 KB at a head's 64 values) in the second.
constexpr int64_t kTileRows = 128;

/// Brings `rows` rows of `width` fp32 values, `stride` apart from `at`, towards the processor's
/// second-level cache.
void prefetchRows(const float* at, int64_t stride, int64_t rows, int64_t width) {
    constexpr int64_t kLine = 64 / sizeof(float);
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t x = 0; x < width; x += kLine)
            __builtin_prefetch(at + j * stride + x, 0, 2);
}

/// The element offset in the source of batch entry b of a view (its axes before the last two, in
/// row-major order).
int64_t entryOffset(const CacheView& view, int64_t b) {
    int64_t offset = view.base;
    for (size_t d = view.shape.size() - 2; d-- > 0;) {
        offset += (b % view.shape[d]) * view.strides[d];
        b /= view.shape[d];
    }
    return offset;
}

bool readable(const CacheView& view) {
    if (view.shape.size() < 3 || view.strides.size() != view.shape.size() || view.strides.back() != 1 ||
        view.base < 0)
        return false;
    int64_t reach = view.base;
    for (size_t d = 0; d < view.shape.size(); ++d) {
        if (view.shape[d] <= 0 || view.strides[d] < 0) return false;
        reach += (view.shape[d] - 1) * view.strides[d];
    }
    const auto count = elementCount(view.source);
    return count && reach < *count;
}

class StridedCacheAttentionKernel final : public Kernel {
public:
    StridedCacheAttentionKernel(CacheView key, CacheView value, const AttentionForm& form)
        : key_(std::move(key)), value_(std::move(value)), form_(form) {}

    bool foldable() const override { return false; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& q = inputs[0];
        requireFloat(q, "query");
        for (const auto& [info, view] : {std::pair{&inputs[1], &key_}, std::pair{&inputs[2], &value_}})
            if (info->dataType != DataType::float32 || (info->rankKnown && info->shape != view->source))
                throw ProgramError::invalidProgram("", "the attended cache is not of its planned type");
        if (form_.hasMask)
            requireType(inputs[3], {DataType::boolean, DataType::float16, DataType::float32}, "attn_mask");
        if (!q.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(q.dataType);
            return;
        }
        const size_t rank = key_.shape.size();
        if (q.shape.size() != rank ||
            !std::equal(key_.shape.begin(), key_.shape.end() - 2, q.shape.begin()) ||
            key_.shape[rank - 1] != q.shape[rank - 1])
            shapeError("the query does not fit the attended keys");
        Shape shape(q.shape.begin(), q.shape.end() - 1);
        shape.push_back(value_.shape[rank - 1]);
        outputs[0] = ValueInfo{q.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& qTensor = *call.inputs[0];
        const Tensor& keySource = *call.inputs[1];
        const Tensor& valueSource = *call.inputs[2];
        for (const auto& [tensor, view] : {std::pair{&keySource, &key_}, std::pair{&valueSource, &value_}})
            if (tensor->dataType() != DataType::float32 || tensor->shape() != view->source)
                throw ProgramError::executionFailed("", "the attended cache is not of its planned type");
        const Shape& qs = qTensor.shape();
        const size_t rank = key_.shape.size();
        if (qs.size() != rank || qs[rank - 1] != key_.shape[rank - 1] || qs[rank - 2] > kAttentionLoopRows)
            throw ProgramError::executionFailed("", "the query does not fit the attended keys");
        const int64_t batches = product(qs, 0, rank - 2);
        const int64_t l = qs[rank - 2];
        const int64_t e = qs[rank - 1];
        const int64_t s = key_.shape[rank - 2];
        const int64_t ev = value_.shape[rank - 1];
        const AttentionMask mask = form_.hasMask ? AttentionMask(*call.inputs[3], qs, s) : AttentionMask();
        FloatOutput out(call.outputs[0]);
        if (call.outputs[0].elementCount() == 0) return;
        const float scale = form_.reading.scale
                                ? *form_.reading.scale
                                : 1.0f / std::sqrt(static_cast<float>(std::max<int64_t>(e, 1)));
        const float* keys = keySource.data<float>();
        const float* values = valueSource.data<float>();
        const int64_t keyRow = key_.strides[rank - 2], valueRow = value_.strides[rank - 2];
        parallelFor(batches, 1, [&](int64_t begin, int64_t end) {
            thread_local std::vector<float> scratch;
            scratch.resize(static_cast<size_t>(l * kTileRows + l * e));
            float* scores = scratch.data();
            float* qBuffer = scores + l * kTileRows;
            for (int64_t b = begin; b < end; ++b) {
                const float* q = qBuffer;
                if (qTensor.dataType() == DataType::float32)
                    q = qTensor.data<float>() + b * l * e;
                else
                    halfToFloat(qTensor.data<uint16_t>() + b * l * e, qBuffer, static_cast<size_t>(l * e));
                const float* k = keys + entryOffset(key_, b);
                const float* v = values + entryOffset(value_, b);
                float* sums = out.data() + b * l * ev;
                std::fill(sums, sums + l * ev, 0.0f);
                float largest[kAttentionLoopRows], total[kAttentionLoopRows];
                std::fill(largest, largest + l, -std::numeric_limits<float>::infinity());
                std::fill(total, total + l, 0.0f);
                const int64_t maskBase = mask.entryBase(b);
                prefetchRows(k, keyRow, std::min(kTileRows, s), e);
                for (int64_t j = 0; j < s; j += kTileRows) {
                    const int64_t rows = std::min(kTileRows, s - j);
                    prefetchRows(v + j * valueRow, valueRow, rows, ev);
                    if (j + rows < s)
                        prefetchRows(k + (j + rows) * keyRow, keyRow, std::min(kTileRows, s - j - rows), e);
                    scoreAttentionTile(q, l, e, k + j * keyRow, keyRow, rows, scale, scores, rows);
                    for (int64_t i = 0; i < l; ++i) {
                        float* row = scores + i * rows;
                        mask.add(row, maskBase, i, j, rows);
                        foldAttentionTile(row, rows, largest[i], total[i], sums + i * ev, ev);
                    }
                    weighAttentionTile(scores, rows, l, v + j * valueRow, valueRow, rows, ev, sums);
                }
                for (int64_t i = 0; i < l; ++i)
                    finishAttentionRow(sums + i * ev, ev, largest[i], total[i]);
            }
        });
        out.finish();
    }

private:
    CacheView key_, value_;
    AttentionForm form_;
};

}  // namespace

std::unique_ptr<Kernel> makeStridedCacheAttention(CacheView key, CacheView value, const AttentionForm& form) {
    if (!readable(key) || !readable(value) || key.shape.size() != value.shape.size()) return nullptr;
    // The batch entries and the positions of the two views are the same.
    if (!std::equal(key.shape.begin(), key.shape.end() - 1, value.shape.begin())) return nullptr;
    return std::make_unique<StridedCacheAttentionKernel>(std::move(key), std::move(value), form);
}

}  // namespace platform::ml::program
