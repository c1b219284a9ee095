/*
 * Checks the encoder cache helper's two static operations: building zero-filled channel, time and
 * length caches from three shapes, and pulling those three caches out of a model output by feature
 * name. Creation gives float32 channel and time arrays and an int32 length array, and a shape the
 * runtime refuses throws its MLModelError. Extraction returns the output's own arrays and leaves a
 * cache null when its name is absent or holds a non-array value, without affecting the other two.
 */
#include <gtest/gtest.h>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

TEST(EncoderCacheManagerTests, InitialCachesAreZeroArraysOfTheGivenShapesAndTypes) {
    // Shapes in order channel, time, length.
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 8}, {17, 1, 8, 8}, {1}});
    ASSERT_TRUE(caches.channel && caches.time && caches.len);
    EXPECT_EQ(caches.channel->shape(), (std::vector<int64_t>{17, 1, 70, 8}));
    EXPECT_EQ(caches.time->shape(), (std::vector<int64_t>{17, 1, 8, 8}));
    EXPECT_EQ(caches.len->shape(), (std::vector<int64_t>{1}));
    EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.time->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
    // Every element of all three arrays starts at zero.
    for (const auto* array : {caches.channel.get(), caches.time.get(), caches.len.get()})
        for (int64_t i = 0; i < array->count(); ++i)
            ASSERT_EQ(array->value(i), 0.0);

    // A refused shape is the runtime's error; nothing is returned.
    EXPECT_THROW(EncoderCacheManager::createInitialCaches({{1}, {-1}, {1}}), platform::ml::MLModelError);
}

TEST(EncoderCacheManagerTests, ExtractionLeavesOnlyTheMissingOrNonArrayCacheAbsent) {
    const auto channel =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::float32);
    const auto len = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
    // new_time holds an int64 scalar rather than an array.
    const platform::ml::MLDictionaryFeatureProvider output({{"new_channel", MLFeatureValue(channel)},
                                                            {"new_len", MLFeatureValue(len)},
                                                            {"new_time", MLFeatureValue::withInt64(3)}});
    const auto caches =
        EncoderCacheManager::extractCachesFromOutput(output, "new_channel", "new_time", "new_len");
    // Comparing shared pointers checks identity: the output's own arrays are returned, not copies.
    EXPECT_EQ(caches.channel, channel);
    EXPECT_EQ(caches.time, nullptr);
    EXPECT_EQ(caches.len, len);
    // Unknown names leave channel and time null while the length is still found.
    const auto missing = EncoderCacheManager::extractCachesFromOutput(output, "x", "y", "new_len");
    EXPECT_EQ(missing.channel, nullptr);
    EXPECT_EQ(missing.len, len);
}

}  // namespace
}  // namespace tessaphone
