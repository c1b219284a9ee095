/*
 * Builds zero-filled start caches for a streaming encoder and reads the three cache arrays back
 * out of an encoder's output by feature name. createInitialCaches allocates every array through
 * createZeroArray, and extractCachesFromOutput looks up each name through one lookup helper that
 * turns a missing feature into null.
 */
#include "toolkit/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone::EncoderCacheManager {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> createZeroArray(const std::vector<int64_t>& shape,
                                              MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // Zeroing every element means the result does not depend on what the new buffer held.
    resetData(*array, 0);
    return array;
}

Caches createInitialCaches(const CacheConfig& config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    // The length cache holds counts, hence int32 while the other two caches are float32.
    caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return caches;
}

namespace {

std::shared_ptr<MLMultiArray> arrayFeature(const platform::ml::MLFeatureProvider& output,
                                           const std::string& name) {
    const auto value = output.featureValue(name);
    // A name the output lacks gives null rather than throwing, so a missing cache shows up as a
    // null field in Caches.
    if (!value) {
        return nullptr;
    }
    return value->multiArrayValue();
}

}  // namespace

Caches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey) {
    // Braced initialisation follows Caches' member order: channel, time, then len.
    return {arrayFeature(output, channelKey), arrayFeature(output, timeKey), arrayFeature(output, lenKey)};
}

}  // namespace tessaphone::EncoderCacheManager
