/*
 * Allocates, clears and copies the six recurrent state tensors of an LS-EEND step, sized from
 * validated metadata. All arrays are aligned float32 and start zeroed. The two `copy` operations
 * either allocate a fresh deep copy or overwrite another state's existing arrays.
 */
#include "toolkit/Diarizer/LS-EEND/LSEENDState.hpp"

#include <cstring>

#include "toolkit/Shared/ANEMemoryUtils.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

LSEENDState::Array aligned(const std::vector<int64_t>& shape) {
    // Every array is float32, which matches the 4 bytes per element `zero` clears.
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

void zero(MLMultiArray& array) {
    // The aligned storage covers the padded rows too; zeroing the whole span keeps padding clean.
    if (array.storageSpan() > 0) std::memset(array.dataPointer(), 0, static_cast<size_t>(array.storageSpan()) * 4);
}

LSEENDState::Array clone(const MLMultiArray& source) {
    auto copy = aligned(source.shape());
    // The copy is stride-aware because the source's padded layout need not match the new array's.
    ANEMemoryUtils::strideAwareCopy(source, *copy);
    return copy;
}

}  // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m) {
    const int64_t head = m.headDim();
    encRetKv = aligned({m.encNLayers, 1, m.nHeads, head, head});
    encRetScale = aligned({m.encNLayers, 1});
    encConvCache = aligned({m.encNLayers, 1, m.convKernelSize, m.nUnits});
    cnnWindow = aligned({1, m.nUnits, 2 * m.convDelay});
    decRetKv = aligned({m.decNLayers, m.maxNspks, m.nHeads, head, head});
    decRetScale = aligned({m.decNLayers, 1});
    // Zeroing here means a fresh state never depends on what the allocator left in memory.
    reset();
}

void LSEENDState::reset() {
    for (auto* array : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale})
        zero(**array);
}

LSEENDState LSEENDState::copy() const {
    // The private default constructor leaves all six pointers null; each clone below fills one.
    LSEENDState result;
    result.encRetKv = clone(*encRetKv);
    result.encRetScale = clone(*encRetScale);
    result.encConvCache = clone(*encConvCache);
    result.cnnWindow = clone(*cnnWindow);
    result.decRetKv = clone(*decRetKv);
    result.decRetScale = clone(*decRetScale);
    return result;
}

void LSEENDState::copy(LSEENDState& other) const {
    // Nothing is allocated. Each of `other`'s arrays must already have the matching shape.
    ANEMemoryUtils::strideAwareCopy(*encRetKv, *other.encRetKv);
    ANEMemoryUtils::strideAwareCopy(*encRetScale, *other.encRetScale);
    ANEMemoryUtils::strideAwareCopy(*encConvCache, *other.encConvCache);
    ANEMemoryUtils::strideAwareCopy(*cnnWindow, *other.cnnWindow);
    ANEMemoryUtils::strideAwareCopy(*decRetKv, *other.decRetKv);
    ANEMemoryUtils::strideAwareCopy(*decRetScale, *other.decRetScale);
}

}  // namespace tessaphone
