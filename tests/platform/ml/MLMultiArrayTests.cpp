/*
 * Checks MLMultiArray's layout, element access and number conversions, and the MultiArrayCopy
 * helpers. Arrays are either owned, built from a shape and type alone, or borrowed, wrapping
 * caller storage with explicit strides and an optional deallocator. The tests write through linear
 * or per-dimension indexes and then inspect the raw storage to see where each element landed.
 * Linear indexes follow row-major order over the shape whatever the strides, as the padded and
 * transposed cases show. The copy tests therefore pair elements by linear index across differing
 * layouts and types, and the float16 tests compare bit patterns against the Float16 conversion.
 */
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MultiArrayCopy.hpp"

namespace platform::ml {
namespace {

using Type = MLMultiArrayDataType;

TEST(MLMultiArrayTest, OwnedArraysAreZeroedRowMajorAndCounted) {
    MLMultiArray array({2, 3, 4}, Type::float32);
    // Row-major strides for [2, 3, 4]: the last dimension steps by 1, the middle by 4 and the
    // first by 3 × 4 = 12.
    EXPECT_EQ(array.strides(), (std::vector<int64_t>{12, 4, 1}));
    EXPECT_EQ(array.count(), 24);
    EXPECT_TRUE(array.isContiguous());
    // The owned buffer is expected to start on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array.dataPointer()) % 64, 0u);
    for (int64_t i = 0; i < array.count(); ++i)
        EXPECT_EQ(array[i].floatValue(), 0.0f);
    // The formatted type joins the dimensions with a multiplication sign, not the letter x.
    EXPECT_EQ(array.formattedType(), "MultiArray (Float32 2 \u00d7 3 \u00d7 4)");

    // Both an empty shape and a shape containing a zero dimension count zero elements, and neither
    // throws.
    EXPECT_EQ(MLMultiArray(std::vector<int64_t>{}, Type::int32).count(), 0);
    EXPECT_EQ(MLMultiArray({3, 0}, Type::int32).count(), 0);
    try {
        // A negative dimension must throw MLModelError of kind invalidInput; reaching the next
        // line means it was accepted.
        MLMultiArray({2, -1}, Type::float32);
        ADD_FAILURE() << "negative dimension accepted";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput);
    }
}

TEST(MLMultiArrayTest, PaddedStridesPlaceElementsAndLeavePaddingAlone) {
    // Shape [1, 3, 5] with rows padded to 16 elements, as the aligned allocator lays them out.
    std::vector<float> storage(48, -1.0f);
    // Strides {48, 16, 1}: rows of 5 used elements that start 16 floats apart.
    MLMultiArray array(storage.data(), {1, 3, 5}, Type::float32, {48, 16, 1});
    EXPECT_FALSE(array.isContiguous());
    // The span is the offset of the last element plus one: 0·48 + 2·16 + 4·1 + 1 = 37, fewer than
    // the 48 floats allocated.
    EXPECT_EQ(array.storageSpan(), 37);
    // Linear indexes 0..14 run row-major over [1, 3, 5], so index 7 is row 1, column 2, at storage
    // offset 16 + 2 = 18.
    for (int64_t i = 0; i < 15; ++i)
        array[i] = static_cast<double>(i);

    for (int64_t row = 0; row < 3; ++row) {
        for (int64_t column = 0; column < 16; ++column) {
            // Columns 5 to 15 of each row are padding and must keep the -1 they were filled with.
            const float expected = column < 5 ? static_cast<float>(row * 5 + column) : -1.0f;
            EXPECT_EQ(storage[static_cast<size_t>(row * 16 + column)], expected) << row << "," << column;
        }
    }
    // Index list {0, 2, 4} maps to storage offset 2·16 + 4 = 36, which holds linear index 14.
    EXPECT_EQ((array[{0, 2, 4}].floatValue()), 14.0f);
    // An integer stored into a float32 element becomes 99.0f; linear index 5 is the same element
    // as {0, 1, 0}, at storage offset 16.
    array[{0, 1, 0}] = 99;
    EXPECT_EQ(array[5].int32Value(), 99);
    EXPECT_EQ(storage[16], 99.0f);
}

TEST(MLMultiArrayTest, TransposedStridesFollowLinearIndexOrder) {
    // Storage holds a 2x3 matrix column by column; the array presents it as shape [2, 3].
    std::vector<int32_t> storage = {0, 3, 1, 4, 2, 5};
    // Strides {1, 2} put element (r, c) at offset r + 2c, so (1, 0) reads offset 1, which holds 3,
    // and linear order yields 0..5.
    MLMultiArray array(storage.data(), {2, 3}, Type::int32, {1, 2});
    for (int64_t i = 0; i < 6; ++i)
        EXPECT_EQ(array[i].int64Value(), i);

    std::vector<int32_t> contiguous(6);
    // copyToContiguous writes in linear order, so the column-major storage comes out row-major.
    copyToContiguous(array, contiguous.data(), Type::int32);
    EXPECT_EQ(contiguous, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(MLMultiArrayTest, SizeOneDimensionsMayCarryAnyStride) {
    std::vector<float> storage(3);
    // A size-1 dimension is never stepped, so its stride of 999 does not affect contiguity.
    EXPECT_TRUE(MLMultiArray(storage.data(), {1, 3}, Type::float32, {999, 1}).isContiguous());
    // Here the size-3 dimension has stride 2 where a contiguous layout needs 1.
    EXPECT_FALSE(MLMultiArray(storage.data(), {3, 1}, Type::float32, {2, 1}).isContiguous());
}

TEST(MLMultiArrayTest, StoresConvertLikeNumbers) {
    MLMultiArray integers({6}, Type::int32);
    // Doubles are truncated toward zero, clamped to the int32 range, and NaN becomes 0.
    const double stored[] = {2.9, -2.9, 1e12, -1e12, std::nan(""), 7};
    const int32_t expected[] = {
        2, -2, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0, 7};
    for (int64_t i = 0; i < 6; ++i) {
        integers[i] = stored[i];
        EXPECT_EQ(integers[i].int32Value(), expected[i]) << stored[i];
    }

    struct Case {
        double value;
        float expected;
    };
    // 65504 is the largest finite half and 70000 overflows to infinity; half spacing near 1 is
    // 2⁻¹⁰, so both tie cases sit exactly between two halves and go to the one with an even
    // mantissa.
    const Case halves[] = {
        {0.5, 0.5f},
        {-2.5, -2.5f},
        {65504, 65504.0f},
        {70000, std::numeric_limits<float>::infinity()},
        {1.0 + std::ldexp(1.0, -11), 1.0f},                             // halfway: rounds to even
        {1.0 + 3 * std::ldexp(1.0, -11), 1.0f + std::ldexp(1.0f, -9)},  // halfway: rounds to even
        {std::ldexp(1.0, -24), std::ldexp(1.0f, -24)},                  // smallest subnormal
        {0.1, 0.0999755859375f},
    };
    MLMultiArray half({1}, Type::float16);
    for (const Case& c : halves) {
        half[0] = c.value;
        EXPECT_EQ(half[0].floatValue(), c.expected) << c.value;
        // Reading the raw Float16 checks the stored bits, not only the accessor's conversion.
        EXPECT_EQ(static_cast<float>(*static_cast<Float16*>(half.dataPointer())), c.expected);
    }
}

TEST(MLMultiArrayTest, IndexesOutsideTheShapeAreRefused) {
    MLMultiArray array({2, 3}, Type::float32);
    // A [2, 3] array has linear indexes 0..5, so 6 and -1 are both outside.
    EXPECT_THROW(array[6], std::out_of_range);
    EXPECT_THROW(array[-1], std::out_of_range);
    // Each index is checked against its dimension (2 is past size 2), and the list must have as
    // many entries as the shape has dimensions.
    EXPECT_THROW((array[{2, 0}]), std::out_of_range);
    EXPECT_THROW((array[{0, 0, 0}]), std::out_of_range);
}

TEST(MLMultiArrayTest, BorrowedStorageIsReleasedOnceThroughTheDeallocator) {
    std::vector<void*> released;
    float storage[4] = {};
    {
        // The deallocator records the pointer instead of freeing it, because the storage is a
        // local array.
        MLMultiArray array(storage, {4}, Type::float32, {1}, [&](void* bytes) { released.push_back(bytes); });
        EXPECT_TRUE(released.empty());
    }
    // Leaving the scope calls the deallocator exactly once, with the storage pointer.
    EXPECT_EQ(released, (std::vector<void*>{storage}));

    // A refused construction leaves the storage with the caller.
    released.clear();
    // Two strides for a one-dimensional shape are refused, and the deallocator must not run for an
    // array that was never built.
    EXPECT_THROW(
        MLMultiArray(storage, {4}, Type::float32, {1, 1}, [&](void* bytes) { released.push_back(bytes); }),
        MLModelError);
    // A null data pointer is refused as well.
    EXPECT_THROW(MLMultiArray(nullptr, {4}, Type::float32, {1}), MLModelError);
    EXPECT_TRUE(released.empty());
}

TEST(MultiArrayCopyTest, CopiesBetweenLayoutsAndTypes) {
    // Padded float16 [2, 3] (rows of 4) into a contiguous float32 [3, 2]: matched by linear index.
    std::vector<Float16> padded(8, static_cast<Float16>(-7.0f));
    // Float16 storage for [2, 3] with rows of 4 slots: slots 3 and 7 are padding, filled with -7.
    MLMultiArray source(padded.data(), {2, 3}, Type::float16, {4, 1});
    for (int64_t i = 0; i < 6; ++i)
        source[i] = 0.5 * static_cast<double>(i);
    MLMultiArray destination({3, 2}, Type::float32);
    // Elements are paired by linear index, so [2, 3] and [3, 2] still match six elements one to
    // one, converting float16 to float32.
    copyElements(source, destination);
    for (int64_t i = 0; i < 6; ++i)
        EXPECT_EQ(destination[i].floatValue(), 0.5f * static_cast<float>(i));

    // And back into the padded array, from a transposed view: the padding keeps its value.
    std::vector<double> columnMajor = {10, 13, 11, 14, 12, 15};
    // A column-major float64 view in which linear index i reads 10 + i.
    MLMultiArray transposed(columnMajor.data(), {2, 3}, Type::float64, {1, 2});
    copyElements(transposed, source);
    for (int64_t i = 0; i < 6; ++i)
        EXPECT_EQ(source[i].floatValue(), 10.0f + static_cast<float>(i));
    // Writing into the padded array leaves slots 3 and 7 at -7.
    EXPECT_EQ(static_cast<float>(padded[3]), -7.0f);
    EXPECT_EQ(static_cast<float>(padded[7]), -7.0f);

    // As the expected values show, this sets linear indexes 2, 3 and 4 to 1.0: a start of 2 and a
    // count of 3.
    fillElements(source, 2, 3, 1.0);
    std::vector<float> values;
    for (int64_t i = 0; i < 6; ++i)
        values.push_back(source[i].floatValue());
    EXPECT_EQ(values, (std::vector<float>{10, 11, 1, 1, 1, 15}));
    // Linear index 3 is row 1, column 0, at storage slot 4, so padding slot 3 is untouched.
    EXPECT_EQ(static_cast<float>(padded[3]), -7.0f);
}

TEST(MultiArrayCopyTest, ConvertsLongRunsBetweenFloat32AndFloat16AsEachElementConverts) {
    // Ties to even, subnormals, values that overflow to infinity, infinities and signed zeros, in a run
    // whose length is not a multiple of any vector width, both ways.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 1.00048828125f, 1.00146484375f, 65504.0f, 65520.0f,
                                 -70000.0f, 5.96e-8f, 2.9e-8f, 6.1e-5f, -3.0e-6f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // Pads the run to 1003 elements with mantissas up to 996.37, scaled by 2⁻²⁴ to 2¹⁵, with every
    // third one negated.
    for (int i = 0; values.size() < 1003; ++i)
        values.push_back(std::ldexp(static_cast<float>(i % 997) + 0.37f, (i % 40) - 24) * (i % 3 == 0 ? -1.0f : 1.0f));
    const auto count = static_cast<int64_t>(values.size());
    // Borrowed with stride 1 and no deallocator, so the vector keeps ownership.
    MLMultiArray wide(values.data(), {count}, Type::float32, {1});
    MLMultiArray narrow({count}, Type::float16);
    // The whole run from float32 to float16 must match the scalar Float16 conversion bit for bit,
    // including signed zeros and infinities.
    copyElements(wide, narrow);
    const auto* halves = static_cast<const Float16*>(narrow.dataPointer());
    for (int64_t i = 0; i < count; ++i) {
        const auto expected = static_cast<Float16>(values[static_cast<size_t>(i)]);
        // ASSERT stops at the first mismatching element rather than reporting up to a thousand.
        ASSERT_EQ(std::bit_cast<uint16_t>(halves[i]), std::bit_cast<uint16_t>(expected)) << "element " << i;
    }
    MLMultiArray back({count}, Type::float32);
    // The widening is compared with each half's own conversion, not with the original floats,
    // since narrowing already lost precision.
    copyElements(narrow, back);
    const auto* floats = static_cast<const float*>(back.dataPointer());
    for (int64_t i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(floats[i]), std::bit_cast<uint32_t>(static_cast<float>(halves[i])))
            << "element " << i;
}

}  // namespace
}  // namespace platform::ml
