/*
 * Exercises the optimizer's named buffer pool, its element copies into aligned arrays and its
 * zero-copy views. A pooled buffer stays shared while the same name, shape and type are requested.
 * A request with another shape or type, a re-initialization or a cleared pool yields a fresh
 * zero-filled buffer. Copies are read back through `elements`, which walks logical indices and
 * never sees row padding, while reads through the data pointer inspect the padding itself.
 */
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;

// Builds 1, 2, …, count as floats; ramp(3) is {1, 2, 3}, so copied values stand apart from the -1
// or 9 fill.
std::vector<float> ramp(int count) {
    std::vector<float> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

// Subscripts in logical element order, so padding between aligned rows is skipped; for shape {1,
// 2, 5} this yields ten values though the storage holds 32 floats.
std::vector<float> elements(const MLMultiArray& array) {
    std::vector<float> values;
    for (int64_t i = 0; i < array.count(); ++i)
        values.push_back(array[i].floatValue());
    return values;
}

TEST(ANEMemoryOptimizerTest, PooledBuffersAreSharedUntilTheirShapeChanges) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("mel", {1, 80, 100}, Type::float32);
    (*first)[0] = 5;
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 80, 100}, Type::float32), first);
    EXPECT_EQ((*first)[0].floatValue(), 5.0f);  // shared, not cleared

    // Asking "mel" with shape {1, 80, 50} replaces the pooled entry, so the later {1, 80, 100}
    // request gets a new zeroed buffer rather than `first`.
    auto other = optimizer.getPooledBuffer("mel", {1, 80, 50}, Type::float32);
    EXPECT_NE(other, first);
    auto again = optimizer.getPooledBuffer("mel", {1, 80, 100}, Type::float32);
    EXPECT_NE(again, first);
    EXPECT_EQ((*again)[0].floatValue(), 0.0f);
    // The same name and shape with float16 counts as a different buffer.
    EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 80, 100}, Type::float16), again);

    optimizer.initializePooledBuffer("state", {2, 1, 640}, Type::float32);
    auto state = optimizer.getPooledBuffer("state", {2, 1, 640}, Type::float32);
    // Re-initializing a name replaces its buffer even when shape and type are unchanged.
    optimizer.initializePooledBuffer("state", {2, 1, 640}, Type::float32);
    EXPECT_NE(optimizer.getPooledBuffer("state", {2, 1, 640}, Type::float32), state);
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("state", {2, 1, 640}, Type::float32), state);

    // A failed creation leaves the pool as it was.
    auto kept = optimizer.getPooledBuffer("x", {4}, Type::float32);
    // A negative dimension throws before the entry for "x" is touched, so the earlier buffer
    // survives.
    EXPECT_THROW(optimizer.getPooledBuffer("x", {-4}, Type::float32), ANEMemoryUtils::ANEMemoryError);
    EXPECT_EQ(optimizer.getPooledBuffer("x", {4}, Type::float32), kept);
}

TEST(ANEMemoryOptimizerTest, OptimizedCopyFillsElementsFromAnOffset) {
    ANEMemoryOptimizer optimizer;
    auto array = optimizer.createAlignedArray({16}, Type::float32);
    for (int64_t i = 0; i < 16; ++i)
        (*array)[i] = -1;
    // With offset 8 only 8 of the 10 values fit in 16 elements, so 9 and 10 are dropped and
    // elements 0–7 keep their -1.
    optimizer.optimizedCopy(ramp(10), *array, 8, true);
    EXPECT_EQ(elements(*array), (std::vector<float>{-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 3, 4, 5, 6, 7, 8}));

    // As the expected values show, with the last argument true the elements after the copied run
    // (5–15) are zeroed while those before the offset keep -1.
    optimizer.optimizedCopy(ramp(3), *array, 2, true);
    EXPECT_EQ(elements(*array), (std::vector<float>{-1, -1, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    auto half = optimizer.createAlignedArray({16}, Type::float16);
    optimizer.optimizedCopy(ramp(10), *half, 0, true);
    // The float16 destination reads back all zeros after the copy.
    EXPECT_EQ(elements(*half), std::vector<float>(16, 0.0f));
}

TEST(ANEMemoryOptimizerTest, OptimizedCopySkipsThePaddingOfAlignedRows) {
    // Rows of 5 elements padded to 16: values go to the elements, never into the padding.
    ANEMemoryOptimizer optimizer;
    // Each 5-element row is padded to 16 floats, so storage holds 32 floats and the second row
    // starts at storage index 16.
    auto array = optimizer.createAlignedArray({1, 2, 5}, Type::float32);
    optimizer.optimizedCopy(ramp(12), *array, 0, false);
    EXPECT_EQ(elements(*array), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const auto* storage = static_cast<const float*>(array->dataPointer());
    for (int i = 5; i < 16; ++i)
        EXPECT_EQ(storage[i], 0.0f) << "padding at " << i;

    // Fills all 32 floats, padding included, with 9 through a const_cast so the next copy's effect
    // on the padding can be seen.
    for (int i = 0; i < 32; ++i)
        const_cast<float*>(storage)[i] = 9;
    optimizer.optimizedCopy(ramp(4), *array, 3, true);
    // Offset 3 with four values writes elements 3–6, which straddle both rows; elements 7–9 are
    // zeroed while padding slots 5 and 15 keep 9.
    EXPECT_EQ(elements(*array), (std::vector<float>{9, 9, 9, 1, 2, 3, 4, 0, 0, 0}));
    EXPECT_EQ(storage[5], 9.0f);
    EXPECT_EQ(storage[15], 9.0f);
}

TEST(ANEMemoryOptimizerTest, ViewsUseOptimalStrides) {
    ANEMemoryOptimizer optimizer;
    // Rows of 16 floats need no padding, so a {2, 16} view at element offset 32 starts exactly at
    // row 2 with strides {16, 1}.
    auto source = optimizer.createAlignedArray({4, 16}, Type::float32);
    auto view = optimizer.createZeroCopyView(source, {2, 16}, 32);
    EXPECT_EQ(view->strides(), (std::vector<int64_t>{16, 1}));
    EXPECT_EQ(view->dataPointer(), static_cast<float*>(source->dataPointer()) + 32);
    // Offset 33 would need elements 33 to 64, one past the 64 elements of the source.
    EXPECT_THROW(optimizer.createZeroCopyView(source, {2, 16}, 33), ANEMemoryUtils::ANEMemoryError);
}

}  // namespace
}  // namespace tessaphone
