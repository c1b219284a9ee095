/*
 * Defines the padded layout and uses it to allocate, copy, view and convert arrays.
 * calculateOptimalStrides sets the layout, and alignedStorageByteCount sizes storage from it.
 * createAlignedArray allocates that storage and gives the array a deleter that frees it, while
 * views borrow a source's storage and keep the source alive. Size arithmetic goes through
 * checkedMultiply, so overflow surfaces as invalidShape instead of wrapping.
 */
#include "toolkit/Shared/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ml/MultiArrayCopy.hpp"

namespace tessaphone::ANEMemoryUtils {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int64_t maxInt = std::numeric_limits<int64_t>::max();

// Rejects negative operands and products above the int64 maximum; a zero operand always passes.
int64_t checkedMultiply(int64_t a, int64_t b) {
    if (a < 0 || b < 0 || (b != 0 && a > maxInt / b)) throw ANEMemoryError::invalidShape();
    return a * b;
}

/// Elements the padded layout spans: first stride x first dimension (0 for an empty shape).
int64_t paddedElementCount(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides) {
    // A scalar shape spans 0 elements, yet alignedStorageByteCount still rounds its storage up to
    // 64 bytes.
    if (shape.empty()) return 0;
    return checkedMultiply(strides.front(), shape.front());
}

}  // namespace

std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape) {
    const std::size_t rank = shape.size();
    std::vector<int64_t> strides(rank);
    if (rank == 0) return strides;
    strides[rank - 1] = 1;
    if (rank == 1) return strides;
    const int64_t last = shape[rank - 1];
    // Rounds the row up to a multiple of 16: 100 gives 112, 16 stays 16, and 0 stays 0.
    const int64_t rowLength = (last + aneTileSize - 1) / aneTileSize * aneTileSize;
    strides[rank - 2] = rowLength;
    // k runs from rank - 3 down to 0, and not at all for rank 2. For [1, 3, 100]: strides[1] = 112
    // and strides[0] = 112 × 3 = 336.
    for (std::size_t k = rank - 2; k-- > 0;)
        strides[k] = checkedMultiply(strides[k + 1], shape[k + 1]);
    return strides;
}

int64_t getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::float16:
            return 2;
        case MLMultiArrayDataType::float64:
            return 8;
        default:
            return 4;
    }
}

int64_t alignedStorageByteCount(const std::vector<int64_t>& shape, MLMultiArrayDataType dataType) {
    for (int64_t dimension : shape) {
        if (dimension < 0) throw ANEMemoryError::invalidShape();
    }
    const int64_t count = paddedElementCount(shape, calculateOptimalStrides(shape));
    const int64_t bytes = checkedMultiply(count, getElementSize(dataType));
    // Keeps the round-up addition on the next line from overflowing.
    if (bytes > maxInt - aneAlignment) throw ANEMemoryError::invalidShape();
    // For float32 [1, 80, 100] the strides are [8960, 112, 1], so the count is 8960 and the bytes
    // 35,840, already a multiple of 64. An empty layout still gets 64 bytes.
    return std::max(aneAlignment, (bytes + aneAlignment - 1) / aneAlignment * aneAlignment);
}

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<int64_t>& shape,
                                                 MLMultiArrayDataType dataType, bool zeroClear) {
    const int64_t bytes = alignedStorageByteCount(shape, dataType);
    // aligned_alloc needs the size to be a multiple of the alignment, which
    // alignedStorageByteCount guarantees.
    void* storage =
        std::aligned_alloc(static_cast<std::size_t>(aneAlignment), static_cast<std::size_t>(bytes));
    if (storage == nullptr) throw ANEMemoryError::allocationFailed();
    if (zeroClear) std::memset(storage, 0, static_cast<std::size_t>(bytes));
    // Until the array exists no deleter owns the storage, so a throw during construction frees it
    // here before rethrowing.
    try {
        return std::make_shared<MLMultiArray>(storage, shape, dataType, calculateOptimalStrides(shape),
                                              [](void* bytes) { std::free(bytes); });
    } catch (...) {
        std::free(storage);
        throw;
    }
}

void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
    // If either side has no elements, nothing is copied.
    if (source.count() == 0 || destination.count() == 0) return;
    // The same type, shape and strides mean identical byte layouts, so one move of the full
    // storage span copies everything.
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides()) {
        // One block over everything the layout reaches (padding between rows included).
        const auto bytes =
            static_cast<std::size_t>(source.storageSpan() * platform::ml::byteSize(source.dataType()));
        // A copy onto itself is skipped; memmove also copes with partly overlapping storage.
        if (source.dataPointer() != destination.dataPointer()) {
            std::memmove(destination.dataPointer(), source.dataPointer(), bytes);
        }
        return;
    }
    // Row by row through both arrays' strides (and element by element where the contract is not met).
    platform::ml::copyElements(source, destination);
}

std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source, int64_t offset,
                                                 const std::vector<int64_t>& shape,
                                                 const std::optional<std::vector<int64_t>>& strides) {
    const std::vector<int64_t> viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    if (viewStrides.size() != shape.size()) throw ANEMemoryError::invalidShape();
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] < 0 || viewStrides[k] < 0) throw ANEMemoryError::invalidShape();
    }
    // The source's span counts as first stride × first dimension, the same measure used for
    // allocation.
    const int64_t sourceSpan = paddedElementCount(source->shape(), source->strides());
    // The view's span as first stride x first dimension, and never less than what its strides reach.
    int64_t viewSpan = paddedElementCount(shape, viewStrides);
    int64_t reach = 0;
    bool empty = shape.empty();
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] == 0) empty = true;
        // reach is the index of the view's last element, the sum of (dimension - 1) × stride.
        // Shape [2, 3] with strides [1, 2] has a first-stride span of 2 but a reach of 5, so
        // viewSpan becomes 6. A zero dimension makes the view empty and stops the sum.
        if (!empty) reach += checkedMultiply(shape[k] - 1, viewStrides[k]);
    }
    if (!empty) viewSpan = std::max(viewSpan, reach + 1);
    // Comparing against sourceSpan - offset, rather than adding offset + viewSpan, avoids
    // overflow.
    if (offset < 0 || offset > sourceSpan || viewSpan > sourceSpan - offset) {
        throw ANEMemoryError::invalidArrayBounds();
    }
    // The byte offset uses the true element size (byteSize), not getElementSize, so int8 sources
    // are addressed correctly.
    auto* start =
        static_cast<std::byte*>(source->dataPointer()) + offset * platform::ml::byteSize(source->dataType());
    // The deleter frees nothing; its captured copy of the source pointer keeps the storage alive
    // until the view is destroyed.
    return std::make_shared<MLMultiArray>(start, shape, source->dataType(), viewStrides,
                                          [keep = source](void*) {});
}

std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) throw ANEMemoryError::unsupportedDataType();
    // No zero-fill is needed because the copy below writes every element; only the padding between
    // rows keeps its allocated bytes.
    auto converted = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    platform::ml::copyElements(source, *converted);
    return converted;
}

}  // namespace tessaphone::ANEMemoryUtils
