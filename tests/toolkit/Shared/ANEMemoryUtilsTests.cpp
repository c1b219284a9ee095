/*
 * Checks the aligned-memory utilities directly: stride and byte-count calculation, creation of
 * aligned zero-filled arrays, element sizes, error kinds and messages, copies across layouts,
 * zero-copy views and float32-to-float16 conversion. The case table pins the layout rule: in
 * shapes of two or more dimensions the last one is padded to a multiple of 16 elements, outer
 * strides multiply the padded inner extents, and storage is rounded up to a multiple of 64 bytes,
 * with 64 bytes even for an empty shape. Zero-copy views are bounded by the furthest element their
 * strides reach, and they keep their source's storage alive.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/Float16.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;
using ANEMemoryUtils::ANEMemoryError;

TEST(ANEMemoryUtilsTest, AlignedLayoutsPadRowsAndRoundStorage) {
    struct Case {
        std::vector<int64_t> shape;
        Type type;
        std::vector<int64_t> strides;
        int64_t bytes;
    };
    // Worked cases: {1, 80, 100} float32 pads 100 to 112, giving strides 80×112=8960, 112, 1 and
    // 8960×4=35840 bytes; {5, 17} float64 pads 17 to 32, giving 5×32×8=1280 bytes; {3} keeps
    // stride 1 and its 12 bytes round up to 64.
    const Case cases[] = {
        {{1, 80, 100}, Type::float32, {8960, 112, 1}, 35840},
        {{1, 3, 100}, Type::float32, {336, 112, 1}, 1344},
        {{2, 16}, Type::float16, {16, 1}, 64},
        {{3}, Type::float32, {1}, 64},
        {{2, 1, 640}, Type::float32, {640, 640, 1}, 5120},
        {{5, 17}, Type::float64, {32, 1}, 1280},
        {{}, Type::float32, {}, 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
        EXPECT_EQ(ANEMemoryUtils::alignedStorageByteCount(c.shape, c.type), c.bytes);
        const auto array = ANEMemoryUtils::createAlignedArray(c.shape, c.type, true);
        EXPECT_EQ(array->shape(), c.shape);
        EXPECT_EQ(array->strides(), c.strides);
        EXPECT_EQ(array->dataType(), c.type);
        // Every array's data pointer must sit on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(array->dataPointer()) % 64, 0u);
        const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
        // The checked range covers the padding too, so the whole rounded storage must be
        // zero-filled.
        EXPECT_TRUE(std::all_of(bytes, bytes + c.bytes, [](unsigned char b) { return b == 0; }));
    }
    // count() is the logical 1×80×100 = 8000 elements, not the padded 8960.
    EXPECT_EQ(ANEMemoryUtils::createAlignedArray({1, 80, 100}, Type::float32, false)->count(), 8000);
}

TEST(ANEMemoryUtilsTest, ElementSizesAndErrors) {
    EXPECT_EQ(ANEMemoryUtils::getElementSize(Type::float16), 2);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(Type::float32), 4);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(Type::float64), 8);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(Type::int32), 4);
    EXPECT_STREQ(ANEMemoryError::allocationFailed().what(), "Failed to allocate ANE-aligned memory.");
    EXPECT_STREQ(ANEMemoryError::invalidShape().what(), "Invalid shape for ANE-aligned array.");
    EXPECT_STREQ(ANEMemoryError::unsupportedDataType().what(),
                 "Unsupported MLMultiArray data type for ANE memory operation.");
    EXPECT_STREQ(ANEMemoryError::invalidArrayBounds().what(), "Array bounds exceeded for zero-copy view.");
    // Errors compare equal by kind.
    EXPECT_EQ(ANEMemoryError::invalidShape(), ANEMemoryError::invalidShape());
    EXPECT_FALSE(ANEMemoryError::invalidShape() == ANEMemoryError::allocationFailed());

    try {
        ANEMemoryUtils::createAlignedArray({2, -3}, Type::float32, true);
        ADD_FAILURE();
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.kind(), ANEMemoryError::Kind::invalidShape);
    }
    try {
        // 2^40 × 2^40 = 2^80 elements overflows 64-bit arithmetic; it is reported as invalidShape,
        // not allocationFailed.
        ANEMemoryUtils::createAlignedArray({1LL << 40, 1LL << 40}, Type::float32, true);
        ADD_FAILURE();
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.kind(), ANEMemoryError::Kind::invalidShape);
    }
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyBetweenPaddedAndContiguousLayouts) {
    // Rows of 5 floats are padded to 16, so linear index i addresses element i while the storage
    // has gaps.
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3, 5}, Type::float32, true);
    for (int64_t i = 0; i < 30; ++i)
        (*padded)[i] = static_cast<double>(i);

    MLMultiArray contiguous({2, 3, 5}, Type::float32);
    // Element i of the padded source must land at logical index i of the plainly constructed array
    // whatever its strides.
    ANEMemoryUtils::strideAwareCopy(*padded, contiguous);
    for (int64_t i = 0; i < 30; ++i)
        EXPECT_EQ(contiguous[i].floatValue(), static_cast<float>(i));

    // Same strides: one block copy, padding included.
    static_cast<float*>(padded->dataPointer())[5] = -1;  // padding after the first row
    auto same = ANEMemoryUtils::createAlignedArray({2, 3, 5}, Type::float32, true);
    ANEMemoryUtils::strideAwareCopy(*padded, *same);
    for (int64_t i = 0; i < 30; ++i)
        EXPECT_EQ((*same)[i].floatValue(), static_cast<float>(i));
    // The -1 in the padding arriving shows that equal strides move the raw block rather than
    // copying element by element.
    EXPECT_EQ(static_cast<float*>(same->dataPointer())[5], -1.0f);

    // And back into a padded array from the contiguous one.
    auto back = ANEMemoryUtils::createAlignedArray({2, 3, 5}, Type::float32, true);
    ANEMemoryUtils::strideAwareCopy(contiguous, *back);
    // Index {1, 2, 4} is the last element, holding 1×15 + 2×5 + 4 = 29.
    EXPECT_EQ(((*back)[{1, 2, 4}].floatValue()), 29.0f);
    // Copying from the other layout goes element by element, so padding slot 5 of the fresh zeroed
    // array stays 0.
    EXPECT_EQ(static_cast<float*>(back->dataPointer())[5], 0.0f);
}

TEST(ANEMemoryUtilsTest, ZeroCopyViewsShareStorageWithinBounds) {
    auto source = ANEMemoryUtils::createAlignedArray({100}, Type::float32, true);
    try {
        // Offset 95 plus 10 elements reaches index 104, past the 100-element source.
        ANEMemoryUtils::createZeroCopyView(source, 95, {10});
        ADD_FAILURE();
    } catch (const ANEMemoryError& error) {
        EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
    }
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, -1, {10}), ANEMemoryError);
    // Strides that reach further than first stride x first dimension are measured by their reach.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 0, {2, 2}, std::vector<int64_t>{1, 99}),
                 ANEMemoryError);

    // Offset 90 with strides {5, 1} puts the last element at 90 + 5 + 4 = 99, the source's final
    // index.
    auto view = ANEMemoryUtils::createZeroCopyView(source, 90, {2, 5}, std::vector<int64_t>{5, 1});
    EXPECT_EQ(view->dataPointer(), static_cast<float*>(source->dataPointer()) + 90);
    (*view)[{1, 4}] = 7;
    // View element {1, 4} maps to source index 90 + 1×5 + 4 = 99.
    EXPECT_EQ((*source)[99].floatValue(), 7.0f);

    // The view keeps its source's storage alive.
    const void* storage = source->dataPointer();
    // After the reset only the view is read; its linear index 9 is {1, 4} in row-major order.
    source.reset();
    EXPECT_EQ(view->dataPointer(), static_cast<const float*>(storage) + 90);
    EXPECT_EQ((*view)[9].floatValue(), 7.0f);
}

TEST(ANEMemoryUtilsTest, ConvertsFloat32ArraysToFloat16) {
    auto source = ANEMemoryUtils::createAlignedArray({2, 3}, Type::float32, true);
    // Includes 65504, the largest finite half value, 1e-3, which half precision rounds, and
    // negative zero.
    const float values[] = {0.5f, -1.25f, 3.0f, 65504.0f, 1e-3f, -0.0f};
    for (int64_t i = 0; i < 6; ++i)
        (*source)[i] = values[i];
    auto half = ANEMemoryUtils::convertToFloat16(*source);
    EXPECT_EQ(half->dataType(), Type::float16);
    // The result is aligned too: 3 columns pad to 16.
    EXPECT_EQ(half->strides(), (std::vector<int64_t>{16, 1}));
    for (int64_t i = 0; i < 6; ++i) {
        // Compared with the platform Float16 rounding of each value, not the float itself.
        EXPECT_EQ((*half)[i].floatValue(), static_cast<float>(static_cast<platform::Float16>(values[i])));
    }
    try {
        // A float16 source is refused with unsupportedDataType.
        ANEMemoryUtils::convertToFloat16(*half);
        ADD_FAILURE();
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.kind(), ANEMemoryError::Kind::unsupportedDataType);
    }
}

}  // namespace
}  // namespace tessaphone
