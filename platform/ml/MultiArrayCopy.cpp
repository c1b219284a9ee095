/*
 * Copies, converts and fills the elements of multi-arrays that may be strided, always in row-major
 * linear order. forEachRun splits a linear range into stretches that each lie inside one innermost
 * row, and reports each stretch's element offset, stride and linear position. moveRun resolves the
 * source and destination element types at run time and hands the stretch to convertRun. convertRun
 * uses memmove for same-type contiguous stretches, bulk fp16/fp32 conversion for contiguous
 * stretches between those two types, and per-element conversion otherwise. The public functions
 * pair a contiguous buffer's linear index with the array's stretches; for two arrays they walk the
 * source's stretches inside each destination stretch.
 */
#include "platform/ml/MultiArrayCopy.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ml/ElementConversion.hpp"
#include "platform/ml/program/NumericConversion.hpp"

namespace platform::ml {

namespace {

/// Calls visit(elementOffset, length, innerStride, linearStart) for each stretch of the linear range
/// [first, first + count) that lies in one innermost row of the array.
template <class Visit>
void forEachRun(const MLMultiArray& array, int64_t first, int64_t count, Visit&& visit) {
    // An empty or negative count visits nothing, so callers need no guard of their own.
    if (count <= 0) return;
    // In a contiguous array the linear index equals the element offset, so the whole range is a
    // single stretch with stride 1.
    if (array.isContiguous()) {
        visit(first, count, int64_t{1}, first);
        return;
    }
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::size_t rank = shape.size();
    std::vector<int64_t> index(rank);
    int64_t rest = first;
    // Splits `first` into a multi-index with the innermost dimension varying fastest: shape
    // [2,3,4] and first 17 give index [1,1,1].
    for (std::size_t k = rank; k-- > 0;) {
        index[k] = rest % shape[k];
        rest /= shape[k];
    }
    const int64_t rowLength = shape.back();
    const int64_t innerStride = strides.back();
    int64_t linear = first;
    int64_t remaining = count;
    while (remaining > 0) {
        // The offset is rebuilt from the full index for each stretch, so arbitrary strides in the
        // outer dimensions are honoured.
        int64_t offset = 0;
        for (std::size_t k = 0; k < rank; ++k)
            offset += index[k] * strides[k];
        // A stretch ends at the end of its row or at the end of the range: with rowLength 4,
        // index.back() 1 and remaining 10, the length is 3.
        const int64_t length = std::min(rowLength - index.back(), remaining);
        visit(offset, length, innerStride, linear);
        remaining -= length;
        linear += length;
        index.back() += length;
        // Carries like an odometer: a dimension that reaches its size resets to 0 and advances the
        // next outer one. Dimension 0 is never reset; the loop stops on `remaining` alone.
        for (std::size_t k = rank - 1; k > 0 && index[k] == shape[k]; --k) {
            index[k] = 0;
            ++index[k - 1];
        }
    }
}

template <class S, class D>
void convertRun(const S* source, int64_t sourceStride, D* destination, int64_t destinationStride,
                int64_t length) {
    // For the same type with both strides 1 this is a raw byte move. memmove tolerates overlap,
    // and identical pointers skip the copy altogether.
    if constexpr (std::is_same_v<S, D>) {
        if (sourceStride == 1 && destinationStride == 1) {
            if (source != destination)
                std::memmove(destination, source, static_cast<std::size_t>(length) * sizeof(S));
            return;
        }
    }
    if (sourceStride == 1 && destinationStride == 1) {
        // Whole runs between fp16 and fp32 with the processor's conversion instructions (the same
        // rounding as converting each element; a run of model inputs or outputs is often long).
        if constexpr (std::is_same_v<S, Float16> && std::is_same_v<D, float>) {
            program::halfToFloat(reinterpret_cast<const uint16_t*>(source), destination,
                                 static_cast<std::size_t>(length));
            return;
        } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, Float16>) {
            program::floatToHalf(source, reinterpret_cast<uint16_t*>(destination), static_cast<std::size_t>(length));
            return;
        }
    }
    // Strided stretches, and every other pair of types, are converted one element at a time.
    for (int64_t i = 0; i < length; ++i) {
        destination[i * destinationStride] = detail::convertElement<D>(source[i * sourceStride]);
    }
}

/// Moves `length` elements from a run of the source to a run of the destination, each given as a base
/// pointer, an element offset and a stride.
void moveRun(const void* sourceBase, MLMultiArrayDataType sourceType, int64_t sourceOffset,
             int64_t sourceStride, void* destinationBase, MLMultiArrayDataType destinationType,
             int64_t destinationOffset, int64_t destinationStride, int64_t length) {
    // The nested dispatch instantiates convertRun for every source/destination type pair; the
    // lambda arguments are used only for their types.
    detail::withElementType(sourceType, [&](auto s) {
        using S = decltype(s);
        detail::withElementType(destinationType, [&](auto d) {
            using D = decltype(d);
            convertRun(static_cast<const S*>(sourceBase) + sourceOffset, sourceStride,
                       static_cast<D*>(destinationBase) + destinationOffset, destinationStride, length);
        });
    });
}

}  // namespace

void convertElements(const void* source, MLMultiArrayDataType sourceType, void* destination,
                     MLMultiArrayDataType destinationType, int64_t count) {
    if (count <= 0) return;
    moveRun(source, sourceType, 0, 1, destination, destinationType, 0, 1, count);
}

void copyToContiguous(const MLMultiArray& source, void* destination, MLMultiArrayDataType dataType) {
    // The contiguous destination is indexed by the source stretch's linear position.
    forEachRun(source, 0, source.count(),
               [&](int64_t offset, int64_t length, int64_t stride, int64_t linear) {
                   moveRun(source.dataPointer(), source.dataType(), offset, stride, destination, dataType,
                           linear, 1, length);
               });
}

void copyFromContiguous(const void* source, MLMultiArrayDataType dataType, MLMultiArray& destination) {
    forEachRun(destination, 0, destination.count(),
               [&](int64_t offset, int64_t length, int64_t stride, int64_t linear) {
                   moveRun(source, dataType, linear, 1, destination.dataPointer(), destination.dataType(),
                           offset, stride, length);
               });
}

void copyElements(const MLMultiArray& source, MLMultiArray& destination) {
    // Only the smaller element count is copied, pairing elements by linear position, so a longer
    // destination keeps its remaining elements.
    const int64_t count = std::min(source.count(), destination.count());
    forEachRun(destination, 0, count,
               [&](int64_t destinationOffset, int64_t destinationLength, int64_t destinationStride,
                   int64_t destinationLinear) {
                   // The destination stretch lies in one row; walk the source over the same linear range.
                   forEachRun(
                       source, destinationLinear, destinationLength,
                       [&](int64_t sourceOffset, int64_t length, int64_t sourceStride, int64_t linear) {
                           // Places each source sub-stretch at its matching spot in the
                           // destination stretch. For a destination stretch starting at linear 8
                           // with stride 5, a sub-stretch at linear 10 begins 2×5 elements further
                           // on.
                           moveRun(source.dataPointer(), source.dataType(), sourceOffset, sourceStride,
                                   destination.dataPointer(), destination.dataType(),
                                   destinationOffset + (linear - destinationLinear) * destinationStride,
                                   destinationStride, length);
                       });
               });
}

void fillElements(MLMultiArray& array, int64_t first, int64_t count, double value) {
    detail::withElementType(array.dataType(), [&](auto zero) {
        using T = decltype(zero);
        // The value is converted to the element type once, before the walk.
        const T element = detail::convertElement<T>(value);
        T* base = static_cast<T*>(array.dataPointer());
        forEachRun(array, first, count, [&](int64_t offset, int64_t length, int64_t stride, int64_t) {
            for (int64_t i = 0; i < length; ++i)
                base[offset + i * stride] = element;
        });
    });
}

void writeFloats(const float* values, int64_t count, MLMultiArray& array, int64_t first) {
    forEachRun(array, first, count, [&](int64_t offset, int64_t length, int64_t stride, int64_t linear) {
        // values[0] corresponds to linear index `first`, so the offset into the float buffer is
        // linear - first.
        moveRun(values, MLMultiArrayDataType::float32, linear - first, 1, array.dataPointer(),
                array.dataType(), offset, stride, length);
    });
}

}  // namespace platform::ml
