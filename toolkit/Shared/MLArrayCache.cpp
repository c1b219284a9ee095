/*
 * Keeps a free list of aligned arrays for each (shape, type) key behind one mutex. getArray pops
 * the last pooled array for a key or allocates a zero-filled one, returnArray pushes an array back
 * unless its key's share of the total cap is used up, and prewarm fills pools ahead of time. The
 * cap per key shrinks as more keys appear, so a key filled early can hold more arrays than a later
 * share allows until it is drained.
 */
#include "toolkit/Shared/MLArrayCache.hpp"

#include <algorithm>

#include "toolkit/Shared/ANEMemoryUtils.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Mixes the type and then each dimension in order by multiplying by 1000003 and xoring, so [2,3]
// and [3,2] usually hash differently; equal hashes still need operator== to match the whole shape.
std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t hash = std::hash<int64_t>()(static_cast<int64_t>(key.dataType));
    for (int64_t dimension : key.shape)
        hash = hash * 1000003u ^ std::hash<int64_t>()(dimension);
    return hash;
}

MLArrayCache::MLArrayCache(int64_t maxCacheSize) : maxCacheSize_(maxCacheSize) {}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const std::vector<int64_t>& shape,
                                                     MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    if (auto found = cache_.find(CacheKey{shape, dataType});
        found != cache_.end() && !found->second.empty()) {
        // Taking from the back makes each pool last-in first-out; the array keeps whatever data
        // its previous user wrote.
        auto array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    // An emptied pool also lands here, and its map entry stays in place, so hasPool still reports
    // true for it.
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    CacheKey key{array->shape(), array->dataType()};
    const auto keys = static_cast<int64_t>(cache_.size());
    // Example with maxCacheSize 100: one key allows 100 arrays and four keys allow 25 each; a new
    // key is not counted until it is inserted, so with three existing keys its first return is
    // capped at 100 / 3 = 33.
    const int64_t cap = keys < 2 ? maxCacheSize_ : maxCacheSize_ / keys;
    auto found = cache_.find(key);
    const int64_t pooled = found == cache_.end() ? 0 : static_cast<int64_t>(found->second.size());
    // At the cap the array is not kept, and this call's reference to it goes away on return.
    if (pooled >= cap) return;
    if (found == cache_.end())
        found = cache_.emplace(std::move(key), std::vector<std::shared_ptr<MLMultiArray>>{}).first;
    found->second.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    std::lock_guard lock(mutex_);
    const auto shapeCount = static_cast<int64_t>(shapes.size());
    // Example: 30 shapes under a cap of 100 give min(5, 100 / 30) = min(5, 3) = 3 arrays each.
    const int64_t perShape = shapeCount == 1 ? 5 : std::min<int64_t>(5, maxCacheSize_ / shapeCount);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<std::shared_ptr<MLMultiArray>> arrays;
        try {
            for (int64_t i = 0; i < perShape; ++i) {
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
            }
        } catch (const std::exception&) {
            // Arrays made before the failure go away with the local vector, and the key's existing
            // pool is not touched.
            continue;
        }
        // Assignment replaces any existing pool, so arrays already pooled for that key are
        // released, and the returnArray cap is not applied here.
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::pooledArrayCount(const std::vector<int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

bool MLArrayCache::hasPool(const std::vector<int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    return cache_.contains(CacheKey{shape, dataType});
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace tessaphone
