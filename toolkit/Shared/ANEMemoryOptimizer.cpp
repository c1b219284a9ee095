/*
 * Wraps the ANEMemoryUtils helpers with a pool that maps keys to arrays behind a single mutex, and
 * adds a bounded float copy. Both pool entry points create arrays through createAlignedArray,
 * which zero-fills them and funnels unknown failures into allocationFailed. clearBufferPool drops
 * only the pool's references; arrays that callers still hold stay alive through their shared_ptr.
 */
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>

#include "platform/ml/MultiArrayCopy.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) {
    // An ANEMemoryError is rethrown unchanged so that invalidShape keeps its kind. Any other
    // exception, such as a failed make_shared, becomes allocationFailed.
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        throw;
    } catch (...) {
        throw ANEMemoryUtils::ANEMemoryError::allocationFailed();
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const std::vector<int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    if (auto found = bufferPool_.find(key); found != bufferPool_.end()) {
        // A hit needs both the shape and the data type to match, and returns the same array with
        // whatever contents its last user left.
        if (found->second->shape() == shape && found->second->dataType() == dataType) return found->second;
    }
    // The array is created before the map is written, so a throw leaves any old entry in place.
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    bufferPool_[key] = createAlignedArray(shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray& destination,
                                       int64_t offset, bool pad) {
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    const int64_t count = destination.count();
    // offset equal to count is accepted and writes nothing.
    if (offset < 0 || offset > count) return;
    // With count 10, offset 4 and 8 source values, n is 6 and the last two values are dropped.
    // With 3 source values, n is 3 and pad zeroes the 3 elements from index 7.
    const int64_t n = std::min(count - offset, static_cast<int64_t>(source.size()));
    platform::ml::writeFloats(source.data(), n, destination, offset);
    if (pad) platform::ml::fillElements(destination, offset + n, count - offset - n, 0.0);
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(
    const std::shared_ptr<MLMultiArray>& source, const std::vector<int64_t>& shape, int64_t offset) {
    // Note the argument order: ANEMemoryUtils takes the offset before the shape. No strides are
    // passed, so the optimal ones apply.
    return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
}

}  // namespace tessaphone
