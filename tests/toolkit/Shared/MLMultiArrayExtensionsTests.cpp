/*
 * Checks the `MLMultiArray` helpers. `resetData` writes one value into every logical element, and
 * `copyData` copies elements matched by linear index. Both go through shape and strides, so
 * padding in arrays from `ANEMemoryUtils::createAlignedArray` is left alone. Copies work across
 * data types, shapes, unequal lengths and overlapping storage.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/Float16.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone {
namespace {

using platform::Float16;
using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;

// Reads elements by linear index, so padding never appears in the result.
std::vector<float> elements(const MLMultiArray& array) {
    std::vector<float> values;
    for (int64_t i = 0; i < array.count(); ++i)
        values.push_back(array[i].floatValue());
    return values;
}

TEST(MLMultiArrayExtensionsTest, ResetDataFillsElementsAndLeavesPadding) {
    // Padded float16 [2, 3]: rows of 16, padding marked with 7.
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, Type::float16, false);
    auto* storage = static_cast<Float16*>(padded->dataPointer());
    for (int i = 0; i < 32; ++i)
        storage[i] = static_cast<Float16>(7.0f);
    resetData(*padded, 0);
    EXPECT_EQ(elements(*padded), std::vector<float>(6, 0.0f));
    // Slot 3 is padding after row 0 and slot 31 is the last padding slot, so both keep their 7.
    EXPECT_EQ(static_cast<float>(storage[3]), 7.0f);
    EXPECT_EQ(static_cast<float>(storage[31]), 7.0f);

    // Contiguous float16 [2, 16]: every byte cleared (a negative zero becomes +0).
    auto contiguous = ANEMemoryUtils::createAlignedArray({2, 16}, Type::float16, false);
    for (int64_t i = 0; i < 32; ++i)
        (*contiguous)[i] = -0.0;
    resetData(*contiguous, 0);
    const auto* bytes = static_cast<const unsigned char*>(contiguous->dataPointer());
    // Every one of the 64 bytes must be zero, so -0.0 is not kept as a sign bit.
    EXPECT_TRUE(std::all_of(bytes, bytes + 64, [](unsigned char b) { return b == 0; }));

    struct Case {
        Type type;
        double value;
        float expected;
    };
    for (const Case c :
         {Case{Type::int32, 3.7, 3}, Case{Type::float32, -1.5, -1.5f}, Case{Type::float64, 2.25, 2.25f},
          Case{Type::float16, 0.1, static_cast<float>(static_cast<Float16>(0.1f))}}) {
        MLMultiArray array({2, 3}, c.type);
        resetData(array, c.value);
        EXPECT_EQ(elements(array), std::vector<float>(6, c.expected)) << static_cast<int>(c.type);
    }
    resetData(*padded, 1.5);
    EXPECT_EQ(elements(*padded), std::vector<float>(6, 1.5f));
    EXPECT_EQ(static_cast<float>(storage[3]), 7.0f);
}

TEST(MLMultiArrayExtensionsTest, CopyDataMatchesElementsByLinearIndex) {
    MLMultiArray source({2, 3}, Type::float32);
    for (int64_t i = 0; i < 6; ++i)
        source[i] = static_cast<double>(i) + 0.5;

    MLMultiArray same({2, 3}, Type::float32);
    copyData(same, source);
    EXPECT_EQ(elements(same), elements(source));

    auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, Type::float32, true);
    copyData(*padded, source);
    EXPECT_EQ(elements(*padded), elements(source));
    // Slot 3 is padding and stays 0 after the copy.
    EXPECT_EQ(static_cast<float*>(padded->dataPointer())[3], 0.0f);

    MLMultiArray reshaped({3, 2}, Type::float16);
    // The x.5 values are exact in float16, so copying into a different shape and type keeps them
    // equal.
    copyData(reshaped, *padded);
    EXPECT_EQ(elements(reshaped), elements(source));

    // A longer source: the destination's count of elements is copied.
    MLMultiArray shorter({4}, Type::int32);
    copyData(shorter, source);
    // Only the destination's 4 elements are filled.
    EXPECT_EQ(elements(shorter), (std::vector<float>{0, 1, 2, 3}));

    prefetchToNeuralEngine(source);
    // Prefetching an empty array must not fail.
    prefetchToNeuralEngine(MLMultiArray(std::vector<int64_t>{0}, Type::float32));
}

TEST(MLMultiArrayExtensionsTest, CopyDataBetweenOverlappingViews) {
    // The destination starts one element into the source's storage: every value is read first.
    std::vector<float> storage = {1, 2, 3, 4, 5};
    // Both views use the same vector, and the destination is one element ahead of the source.
    MLMultiArray source(storage.data(), {4}, Type::float32, {1});
    MLMultiArray shifted(storage.data() + 1, {2, 2}, Type::float32, {2, 1});
    copyData(shifted, source);
    // A plain forward copy would spread the 1 into every slot; the result `{1, 1, 2, 3, 4}` shows
    // each source value is read before it is overwritten.
    EXPECT_EQ(storage, (std::vector<float>{1, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace tessaphone
