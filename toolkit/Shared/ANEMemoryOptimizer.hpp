#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

/// A lock-guarded pool of named, reusable aligned arrays owned by one model manager, plus fast copies of
/// float sequences into arrays.
///
/// Pooled arrays are shared with every caller that asks for the same key; callers serialise their use
/// of them. Every pool operation holds the lock for its whole duration (array creation included), so
/// one optimizer may be used from several threads.
namespace tessaphone {

class ANEMemoryOptimizer {
public:
    static constexpr int64_t aneAlignment = 64;
    static constexpr int64_t aneTileSize = 16;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    /// A new zero-filled aligned array (ANEMemoryUtils::createAlignedArray). An ANEMemoryError passes
    /// through; any other failure becomes ANEMemoryError::allocationFailed.
    std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(
        const std::vector<int64_t>& shape, platform::ml::MLMultiArrayDataType dataType);

    /// The array pooled under `key` when its shape and data type match (the same array, contents as
    /// left); otherwise a new zeroed aligned array, stored under the key (replacing a mismatching one).
    /// A creation failure leaves the pool as it was and is thrown.
    std::shared_ptr<platform::ml::MLMultiArray> getPooledBuffer(const std::string& key,
                                                                const std::vector<int64_t>& shape,
                                                                platform::ml::MLMultiArrayDataType dataType);

    /// Stores a new zeroed aligned array under `key`, replacing any previous one.
    void initializePooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                platform::ml::MLMultiArrayDataType dataType);

    /// Empties the pool.
    void clearBufferPool();

    /// Writes the first n = min(destination count - offset, source count) values into the destination's
    /// elements at linear indexes offset ... offset + n - 1, through the destination's strides (padding
    /// between rows is skipped, never written); with `pad`, the elements from offset + n to the end are
    /// then set to 0. Only float32 destinations are written; for any other type, and for an offset
    /// outside [0, count], nothing happens.
    void optimizedCopy(std::span<const float> source, platform::ml::MLMultiArray& destination, int64_t offset,
                       bool pad);

    /// ANEMemoryUtils::createZeroCopyView with the optimal strides.
    std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
        const std::shared_ptr<platform::ml::MLMultiArray>& source, const std::vector<int64_t>& shape,
        int64_t offset);

private:
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> bufferPool_;
    std::mutex bufferLock_;
};

}  // namespace tessaphone
