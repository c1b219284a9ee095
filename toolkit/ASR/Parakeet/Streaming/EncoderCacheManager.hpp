#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// Start states of cache-aware streaming encoders and reading them back from an encoder's output.
/// Stateless: every operation returns new arrays that the caller owns.
namespace EncoderCacheManager {

/// The shapes of an encoder's three caches, in the model's own dimension order (not checked here).
struct CacheConfig {
    /// The attention layers' last channel vectors.
    std::vector<int64_t> channelShape;
    /// The convolution layers' last time steps.
    std::vector<int64_t> timeShape;
    /// The number of valid cached steps.
    std::vector<int64_t> lenShape;
};

/// Three caches; from `extractCachesFromOutput` any of them may be null.
struct Caches {
    std::shared_ptr<platform::ml::MLMultiArray> channel;
    std::shared_ptr<platform::ml::MLMultiArray> time;
    std::shared_ptr<platform::ml::MLMultiArray> len;
};

/// A new array of that shape and type, every element 0. The runtime's error is passed on.
std::shared_ptr<platform::ml::MLMultiArray> createZeroArray(const std::vector<int64_t>& shape,
                                                            platform::ml::MLMultiArrayDataType dataType);

/// Zero caches: channel and time float32, len int32. The first creation error is passed on.
Caches createInitialCaches(const CacheConfig& config);

/// The output's multi-array features of the three names; each null when missing or not an array.
Caches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey);

}  // namespace EncoderCacheManager

}  // namespace tessaphone
