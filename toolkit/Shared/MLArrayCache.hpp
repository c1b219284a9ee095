#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

/// Pools of reusable aligned arrays keyed by shape and element type, so model inputs are not allocated
/// on every call. One process-wide instance, sharedMLArrayCache().
///
/// Its operations run one at a time (a lock held for the whole operation). Arrays handed out are the
/// caller's until returned; their contents are whatever the previous user left.
namespace tessaphone {

class MLArrayCache {
public:
    struct CacheKey {
        std::vector<int64_t> shape;
        platform::ml::MLMultiArrayDataType dataType;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    /// `maxCacheSize` caps the arrays pooled in all (100 for the shared instance).
    explicit MLArrayCache(int64_t maxCacheSize = 100);
    MLArrayCache(const MLArrayCache&) = delete;
    MLArrayCache& operator=(const MLArrayCache&) = delete;

    /// The last pooled array of the key, removed from the pool; or, when there is none, a new zero-filled
    /// aligned array. Throws ANEMemoryError when an array cannot be made.
    std::shared_ptr<platform::ml::MLMultiArray> getArray(const std::vector<int64_t>& shape,
                                                         platform::ml::MLMultiArrayDataType dataType);

    /// Pools the array under its shape and type unless that pool is full: the cap of a pool is
    /// maxCacheSize while the cache holds fewer than two keys, else maxCacheSize / number of keys (the
    /// array's own key counts when present). Null arrays are ignored.
    void returnArray(std::shared_ptr<platform::ml::MLMultiArray> array);

    /// Replaces the pool of each (shape, type) by fresh zero-filled arrays: 5 each for one shape, else
    /// min(5, maxCacheSize / number of shapes) (an empty pool beyond 100 shapes). A shape whose arrays
    /// cannot be made keeps its pool; the error is dropped.
    void prewarm(
        const std::vector<std::pair<std::vector<int64_t>, platform::ml::MLMultiArrayDataType>>& shapes);

    /// Drops every pool.
    void clear();

    int64_t maxCacheSize() const { return maxCacheSize_; }

    /// How many arrays the pool of a key holds (0 without a pool); whether the cache has a pool for it.
    std::size_t pooledArrayCount(const std::vector<int64_t>& shape,
                                 platform::ml::MLMultiArrayDataType dataType);
    bool hasPool(const std::vector<int64_t>& shape, platform::ml::MLMultiArrayDataType dataType);

private:
    std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<std::shared_ptr<platform::ml::MLMultiArray>>, CacheKeyHash>
        cache_;
    int64_t maxCacheSize_;
};

/// The process-wide cache (maxCacheSize 100), created on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace tessaphone
