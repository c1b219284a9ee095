// Attention of a few query rows reading its keys and values where they lie in an fp32 cache, through
// views (kernels/StridedCacheAttention.hpp), against a double-precision reference over the elements
// the views pick: cache layouts with the heads side by side at each position, heads one after
// another, and channels padded in each row; heads split over two batch axes; lengths around the
// tile's edge; one to four query rows; masks that close single positions, the future, or a whole row.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/program/kernels/StridedCacheAttention.hpp"
#include "tests/platform/ml/program/AttentionReference.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

enum class CacheLayout {
    positionsOuter,  // [2, P, H, W]: a position's heads side by side (a step's cache)
    headsOuter,      // [2, H, P, W]: each head's positions one after another
};
enum class Closing { none, everyThirdClosed, futureClosed, firstRowClosed };

struct ViewCase {
    std::string name;
    CacheLayout layout;
    int64_t heads, split;  // the heads as batch axes [split, heads / split]
    int64_t capacity, s;   // the cache's positions, and those the view reads (the first s)
    int64_t l, e, ev;
    int64_t pad;  // channels in each row before and after the key's or value's
    Closing masking;
    DataType query = DataType::float32;
    DataType maskType = DataType::float32;
};

struct CacheViews {
    CacheView key, value;
};

CacheViews viewsOf(const ViewCase& c) {
    const int64_t width = std::max(c.e, c.ev) + 2 * c.pad;
    const Shape source = c.layout == CacheLayout::positionsOuter ? Shape{2, c.capacity, c.heads, width}
                                                                 : Shape{2, c.heads, c.capacity, width};
    const int64_t rowStride = c.layout == CacheLayout::positionsOuter ? c.heads * width : width;
    const int64_t headStride = c.layout == CacheLayout::positionsOuter ? width : c.capacity * width;
    const int64_t half = c.capacity * c.heads * width;
    const int64_t inner = c.heads / c.split;
    auto view = [&](int64_t base, int64_t channels) {
        return CacheView{base + c.pad,
                         {c.split, inner, c.s, channels},
                         {inner * headStride, headStride, rowStride, 1},
                         source};
    };
    return {view(0, c.e), view(half, c.ev)};
}

/// The elements a view picks, [batch, S, channels] side by side.
std::vector<double> pickedElements(const std::vector<float>& cache, const CacheView& view) {
    std::vector<double> values;
    for (int64_t a = 0; a < view.shape[0]; ++a)
        for (int64_t b = 0; b < view.shape[1]; ++b)
            for (int64_t j = 0; j < view.shape[2]; ++j)
                for (int64_t x = 0; x < view.shape[3]; ++x)
                    values.push_back(cache[static_cast<size_t>(
                        view.base + a * view.strides[0] + b * view.strides[1] + j * view.strides[2] + x)]);
    return values;
}

bool closedPosition(const ViewCase& c, int64_t i, int64_t j) {
    switch (c.masking) {
        case Closing::none:
            return false;
        case Closing::everyThirdClosed:
            return j % 3 == 1;
        case Closing::futureClosed:
            return j > c.s / 2 + i;
        case Closing::firstRowClosed:
            return i == 0;
    }
    return false;
}

TEST(StridedCacheAttention, ReadingThroughViewsMatchesADoublePrecisionReference) {
    using enum CacheLayout;
    using enum Closing;
    const ViewCase cases[] = {
        {"a step's cache, one query row, one position", positionsOuter, 16, 1, 8, 1, 1, 64, 64, 0, none},
        {"a step's cache just under a tile", positionsOuter, 16, 1, 200, 127, 1, 64, 64, 0, futureClosed,
         DataType::float32, DataType::float16},
        {"a step's cache at a tile", positionsOuter, 4, 1, 128, 128, 2, 64, 64, 0, everyThirdClosed},
        {"a step's cache just over a tile", positionsOuter, 3, 1, 140, 129, 3, 32, 48, 0, futureClosed,
         DataType::float32, DataType::boolean},
        {"two tiles and one row, fp16 query", positionsOuter, 2, 1, 300, 257, 4, 64, 64, 0, everyThirdClosed,
         DataType::float16},
        {"heads one after another", headsOuter, 5, 1, 64, 60, 2, 16, 24, 0, none},
        {"padded rows, odd widths", positionsOuter, 3, 1, 40, 33, 1, 7, 5, 2, everyThirdClosed},
        {"heads split over two batch axes", positionsOuter, 6, 2, 150, 131, 2, 16, 16, 1, futureClosed},
        {"heads split, one after another, padded", headsOuter, 4, 2, 300, 255, 3, 40, 8, 3, none},
        {"a closed query row gives NaN, the others not", positionsOuter, 2, 1, 50, 45, 2, 16, 16, 0,
         firstRowClosed},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CacheViews views = viewsOf(c);
        const auto count = static_cast<size_t>(elementCount(views.key.source).value());
        const std::vector<float> cacheValues = normalValues(count, 1.0f, 7);
        const Tensor cache = f32(views.key.source, cacheValues);
        const Shape queryShape{c.split, c.heads / c.split, c.l, c.e};
        const std::vector<float> queryValues =
            normalValues(static_cast<size_t>(c.heads * c.l * c.e), 1.0f, 8);
        const Tensor query =
            c.query == DataType::float16 ? f16(queryShape, queryValues) : f32(queryShape, queryValues);
        const std::vector<float> q = c.query == DataType::float16 ? roundedToHalf(queryValues) : queryValues;

        // The mask over [L, S]: closed positions −∞ (false), the others shifted a little (fp32, fp16)
        // or left as they are (bool).
        Tensor mask;
        std::vector<double> terms;
        for (int64_t i = 0; i < c.l; ++i)
            for (int64_t j = 0; j < c.s; ++j)
                terms.push_back(closedPosition(c, i, j) ? -INFINITY
                                : c.masking == none || c.maskType == DataType::boolean
                                    ? 0.0
                                    : 0.125 * static_cast<double>(j % 5));
        if (c.masking != none) {
            if (c.maskType == DataType::boolean) {
                std::vector<uint8_t> open;
                for (double term : terms)
                    open.push_back(std::isinf(term) ? 0 : 1);
                mask = booleans({1, 1, c.l, c.s}, open);
            } else {
                const std::vector<float> values(terms.begin(), terms.end());
                mask = c.maskType == DataType::float16 ? f16({c.l, c.s}, values) : f32({c.l, c.s}, values);
            }
        }
        const double scale = 1.0 / std::sqrt(static_cast<double>(c.e));
        const auto expected = attentionInDouble(
            std::vector<double>(q.begin(), q.end()), pickedElements(cacheValues, views.key),
            pickedElements(cacheValues, views.value), c.heads, c.l, c.s, c.e, c.ev, scale,
            [&](int64_t, int64_t i, int64_t j) { return terms[static_cast<size_t>(i * c.s + j)]; });

        const auto kernel =
            makeStridedCacheAttention(views.key, views.value, AttentionForm{c.masking != none, {}});
        ASSERT_NE(kernel, nullptr);
        std::vector<const Tensor*> inputs = {&query, &cache, &cache};
        if (c.masking != none) inputs.push_back(&mask);
        std::vector<ValueInfo> infos;
        for (const Tensor* input : inputs)
            infos.push_back(ValueInfo{input->dataType(), input->shape(), true, {}});
        std::vector<ValueInfo> outInfo(1);
        kernel->infer(infos, outInfo);
        ASSERT_EQ(outInfo[0].dataType, c.query);
        ASSERT_EQ(outInfo[0].shape, (Shape{c.split, c.heads / c.split, c.l, c.ev}));
        std::vector<Tensor> out = {Tensor::allocate(outInfo[0].dataType, outInfo[0].shape)};
        kernel->compute(KernelCall{inputs, outInfo, out});
        if (c.query == DataType::float16)
            expectValues(out[0], roundedToHalf(expected), 1e-3f);
        else
            expectValues(out[0], expected, 2e-5f);
    }
}

// CacheViews the kernel cannot read are refused when it is made (the plan then keeps the copy), and a
// cache of another shape or type than planned when it runs.
TEST(StridedCacheAttention, ViewsAndCachesThatDoNotFitAreRefused) {
    const CacheView key{0, {1, 2, 4, 8}, {64, 8, 16, 1}, {2, 4, 2, 8}};
    const CacheView value{64, {1, 2, 4, 8}, {64, 8, 16, 1}, {2, 4, 2, 8}};
    ASSERT_NE(makeStridedCacheAttention(key, value, {}), nullptr);
    CacheView columns = key;
    columns.strides = {64, 8, 1, 4};  // channels not side by side
    CacheView outside = value;
    outside.base = 65;  // its last element one past the source's
    CacheView shorter = value;
    shorter.shape[2] = 3;  // fewer positions than the keys
    CacheView flat{0, {4, 8}, {8, 1}, {2, 4, 2, 8}};
    const std::vector<std::pair<CacheView, CacheView>> unfit = {
        {columns, value}, {key, outside}, {key, shorter}, {flat, flat}};
    for (const auto& [k, v] : unfit)
        EXPECT_EQ(makeStridedCacheAttention(k, v, {}), nullptr);

    const auto kernel = makeStridedCacheAttention(key, value, {});
    const Tensor query = f32({1, 2, 1, 8}, normalValues(16, 1.0f, 1));
    const Tensor other = f32({2, 4, 16}, normalValues(128, 1.0f, 2));
    const Tensor narrow = f16({2, 4, 2, 8}, normalValues(128, 1.0f, 3));
    for (const Tensor* cache : {&other, &narrow}) {
        std::vector<const Tensor*> inputs = {&query, cache, cache};
        std::vector<ValueInfo> infos;
        for (const Tensor* input : inputs)
            infos.push_back(ValueInfo{input->dataType(), input->shape(), true, {}});
        std::vector<ValueInfo> outInfo(1);
        EXPECT_THROW(kernel->infer(infos, outInfo), ProgramError);
        std::vector<Tensor> out = {Tensor::allocate(DataType::float32, {1, 2, 1, 8})};
        const std::vector<ValueInfo> planned = {ValueInfo{DataType::float32, {1, 2, 1, 8}, true, {}}};
        EXPECT_THROW(kernel->compute(KernelCall{inputs, planned, out}), ProgramError);
    }
}

}  // namespace
}  // namespace platform::ml::program
