/*
 * Checks `MLArrayCache`, which keeps pools of spare arrays keyed by shape and data type.
 * `getArray` hands out the most recently returned array for a key, or makes a new zero-filled one
 * when the pool is empty. `returnArray` puts an array back, subject to a cap of 100 arrays shared
 * evenly over the keys. `prewarm` fills each named pool ahead of use.
 */
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "toolkit/Shared/MLArrayCache.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;
using Shapes = std::vector<std::pair<std::vector<int64_t>, Type>>;

TEST(MLArrayCacheTest, GetArrayReusesTheLastReturnedArray) {
    MLArrayCache cache;
    auto fresh = cache.getArray({1, 240000}, Type::float32);
    EXPECT_EQ(fresh->shape(), (std::vector<int64_t>{1, 240000}));
    EXPECT_EQ((*fresh)[239999].floatValue(), 0.0f);
    (*fresh)[0] = 3;
    auto other = cache.getArray({1, 240000}, Type::float32);
    // `other` goes back first and `fresh` last, so `fresh` is handed out first, then `other`, then
    // a new array.
    cache.returnArray(other);
    cache.returnArray(fresh);
    auto reused = cache.getArray({1, 240000}, Type::float32);
    EXPECT_EQ(reused, fresh);
    // Reuse does not clear the array.
    EXPECT_EQ((*reused)[0].floatValue(), 3.0f);  // contents as the previous user left them
    EXPECT_EQ(cache.getArray({1, 240000}, Type::float32), other);
    EXPECT_NE(cache.getArray({1, 240000}, Type::float32), other);
    EXPECT_NE(cache.getArray({1, 240000}, Type::float16), nullptr);
}

TEST(MLArrayCacheTest, PoolsAreCappedByTheNumberOfKeys) {
    MLArrayCache cache;
    for (int i = 0; i < 150; ++i)
        cache.returnArray(std::make_shared<MLMultiArray>(std::vector<int64_t>{4}, Type::int32));
    // With one key, that key may hold the whole cap of 100.
    EXPECT_EQ(cache.pooledArrayCount({4}, Type::int32), 100u);

    MLArrayCache four;
    const std::vector<std::vector<int64_t>> shapes = {{1}, {2}, {3}, {4}};
    for (const auto& shape : shapes)
        four.returnArray(std::make_shared<MLMultiArray>(shape, Type::float32));
    for (const auto& shape : shapes) {
        for (int i = 0; i < 40; ++i)
            four.returnArray(std::make_shared<MLMultiArray>(shape, Type::float32));
        // With four keys, each pool stops at 100 / 4 = 25.
        EXPECT_EQ(four.pooledArrayCount(shape, Type::float32), 25u);
    }
}

TEST(MLArrayCacheTest, PrewarmSharesOutFiveArraysOrFewer) {
    struct Case {
        int shapes;
        std::size_t perShape;
    };
    // Each shape gets min(5, 100 / shapes) arrays: 100 / 30 = 3, and 100 / 150 = 0, which still
    // creates an empty pool.
    for (const Case c : {Case{1, 5}, Case{2, 5}, Case{30, 3}, Case{150, 0}}) {
        MLArrayCache cache;
        Shapes shapes;
        for (int i = 0; i < c.shapes; ++i)
            shapes.push_back({{1, i + 1}, Type::float32});
        cache.prewarm(shapes);
        for (const auto& [shape, type] : shapes) {
            EXPECT_TRUE(cache.hasPool(shape, type));
            EXPECT_EQ(cache.pooledArrayCount(shape, type), c.perShape) << c.shapes << " shapes";
        }
    }

    // Prewarming replaces a pool; a shape that cannot be made keeps its pool and the rest go on.
    MLArrayCache cache;
    for (int i = 0; i < 9; ++i)
        cache.returnArray(std::make_shared<MLMultiArray>(std::vector<int64_t>{8}, Type::float32));
    cache.prewarm({{{8}, Type::float32}, {{-1}, Type::float32}, {{16}, Type::float32}});
    // The pool of 9 is replaced by 5 new arrays. The shape `{-1}` is skipped, and `{16}` is still
    // filled.
    EXPECT_EQ(cache.pooledArrayCount({8}, Type::float32), 5u);
    EXPECT_FALSE(cache.hasPool({-1}, Type::float32));
    EXPECT_EQ(cache.pooledArrayCount({16}, Type::float32), 5u);
    auto pooled = cache.getArray({16}, Type::float32);
    // Prewarmed arrays are contiguous.
    EXPECT_EQ(pooled->strides(), (std::vector<int64_t>{1}));

    cache.clear();
    EXPECT_FALSE(cache.hasPool({8}, Type::float32));
    // `sharedMLArrayCache` hands back the same instance each time.
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
    EXPECT_EQ(sharedMLArrayCache().maxCacheSize(), 100);
}

}  // namespace
}  // namespace tessaphone
