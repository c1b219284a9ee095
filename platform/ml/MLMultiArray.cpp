/*
 * Builds and reads MLMultiArray values. Both constructors check the shape, and the borrowing one
 * also checks the strides. Each then calls finishLayout, which works out the element count, the
 * storage span and whether the layout is row-major. Element access goes through offsetOf, which
 * turns a linear index or a multi-index into an element offset, and then through valueAt or
 * setValueAt, which choose the element type from dataType_. Owned storage is allocated aligned and
 * zero-filled and freed with the same alignment. Borrowed storage goes to the deallocator in the
 * destructor.
 */
#include "platform/ml/MLMultiArray.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/ml/ElementConversion.hpp"
#include "platform/ml/MLModelError.hpp"

namespace platform::ml {

namespace {

// The constructor allocates with this alignment and the destructor frees with it, so both must use
// this same constant.
constexpr std::size_t storageAlignment = 64;

// An empty shape gives 0 rather than the empty product 1. Before each multiplication, max /
// dimension is compared with the running product so that it cannot overflow. For example, [2^32,
// 2^32] throws at the second dimension, because 2^32 is greater than max / 2^32. A zero dimension
// skips that check and makes the product 0.
int64_t checkedProduct(const std::vector<int64_t>& shape) {
    if (shape.empty()) return 0;
    int64_t product = 1;
    for (int64_t dimension : shape) {
        if (dimension < 0) {
            throw MLModelError::invalidInput("Negative dimension in array shape " + formatShape(shape));
        }
        if (dimension != 0 && product > std::numeric_limits<int64_t>::max() / dimension) {
            throw MLModelError::invalidInput("Array shape " + formatShape(shape) + " has too many elements");
        }
        product *= dimension;
    }
    return product;
}

}  // namespace

std::string formatShape(std::span<const int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// Strides are filled from the last dimension to the first. A zero dimension counts as 1, so it
// does not zero the strides before it. For example, [2, 3, 4] gives [12, 4, 1] and [2, 0, 4] gives
// [4, 4, 1].
std::vector<int64_t> MLMultiArray::contiguousStrides(const std::vector<int64_t>& shape) {
    std::vector<int64_t> strides(shape.size());
    int64_t stride = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = stride;
        stride *= std::max<int64_t>(shape[k], 1);
    }
    return strides;
}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), strides_(contiguousStrides(shape_)), dataType_(dataType), owned_(true) {
    const int64_t elements = checkedProduct(shape_);
    const int64_t elementBytes = byteSize(dataType_);
    // checkedProduct only guards the element count, so the byte count elements * elementBytes
    // needs its own overflow check.
    if (elements > std::numeric_limits<int64_t>::max() / elementBytes) {
        throw MLModelError::invalidInput("Array shape " + formatShape(shape_) + " has too many elements");
    }
    // With no elements, data_ stays null and nothing is allocated.
    if (elements > 0) {
        const auto bytes = static_cast<std::size_t>(elements * elementBytes);
        // The byte count is rounded up to a multiple of the alignment, and the whole rounded block
        // is zeroed. For example, 10 float32 elements take 40 bytes, which round up to 64.
        const std::size_t rounded = (bytes + storageAlignment - 1) / storageAlignment * storageAlignment;
        data_ = ::operator new (rounded, std::align_val_t{storageAlignment});
        std::memset(data_, 0, rounded);
    }
    finishLayout();
}

MLMultiArray::MLMultiArray(void* dataPointer, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<int64_t> strides, Deallocator deallocator)
    : shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      data_(dataPointer),
      deallocator_(std::move(deallocator)) {
    // Until construction succeeds the caller keeps ownership: a throwing constructor runs no destructor.
    if (strides_.size() != shape_.size()) {
        // owned_ keeps its default false here, so the destructor hands the storage to the
        // deallocator, if one was given, rather than deleting it.
        throw MLModelError::invalidInput("Array strides " + formatShape(strides_) + " do not match shape " +
                                         formatShape(shape_));
    }
    for (int64_t stride : strides_) {
        if (stride < 0) throw MLModelError::invalidInput("Negative array stride in " + formatShape(strides_));
    }
    const int64_t elements = checkedProduct(shape_);
    // A null pointer is accepted only when the shape has no elements, because such an array is
    // never read.
    if (elements > 0 && dataPointer == nullptr) {
        throw MLModelError::invalidInput("Null data pointer for an array of shape " + formatShape(shape_));
    }
    finishLayout();
}

// A borrowed array with a deallocator passes data_ to it even when data_ is null.
MLMultiArray::~MLMultiArray() {
    if (owned_) {
        if (data_ != nullptr) ::operator delete (data_, std::align_val_t{storageAlignment});
    } else if (deallocator_) {
        deallocator_(data_);
    }
}

// span_ is the offset of the last element plus one. Contiguity compares each stride with the
// row-major stride and ignores dimensions of size 1. For example, shape [1, 3, 100] with strides
// [336, 112, 1] finds 112 where 100 is expected, so it is not contiguous, and its span is 99 +
// 2*112 + 1 = 324.
void MLMultiArray::finishLayout() {
    count_ = checkedProduct(shape_);
    span_ = 0;
    contiguous_ = true;
    // With no elements, the span stays 0 and the array counts as contiguous.
    if (count_ == 0) return;
    int64_t last = 0;
    int64_t expected = 1;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        last += (shape_[k] - 1) * strides_[k];
        if (shape_[k] != 1 && strides_[k] != expected) contiguous_ = false;
        expected *= shape_[k];
    }
    span_ = last + 1;
}

// A contiguous array returns the linear index unchanged. Otherwise the index is split into
// per-dimension indexes starting with the last dimension, which runs fastest. For example, shape
// [3, 100] with strides [112, 1] and index 150 gives 50*1 + 1*112 = 162. Once the range check has
// passed, count_ > 0, so no dimension is 0 and the divisions are defined.
int64_t MLMultiArray::offsetOf(int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        throw std::out_of_range("Linear index " + std::to_string(linearIndex) + " outside an array of " +
                                std::to_string(count_) + " elements");
    }
    if (contiguous_) return linearIndex;
    int64_t offset = 0;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        offset += (linearIndex % shape_[k]) * strides_[k];
        linearIndex /= shape_[k];
    }
    return offset;
}

// Every dimension is range-checked before its stride is applied. There is no contiguous shortcut,
// because the strides already give the offset directly.
int64_t MLMultiArray::offsetOf(std::span<const int64_t> index) const {
    if (index.size() != shape_.size()) {
        throw std::out_of_range("Index " + formatShape(index) + " does not match shape " +
                                formatShape(shape_));
    }
    int64_t offset = 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
        if (index[k] < 0 || index[k] >= shape_[k]) {
            throw std::out_of_range("Index " + formatShape(index) + " outside shape " + formatShape(shape_));
        }
        offset += index[k] * strides_[k];
    }
    return offset;
}

double MLMultiArray::valueAt(int64_t elementOffset) const {
    // withElementType calls the lambda with a value of the element type, so T becomes that type
    // and the stored element is widened to double.
    return detail::withElementType(dataType_, [&](auto zero) {
        using T = decltype(zero);
        return static_cast<double>(static_cast<const T*>(data_)[elementOffset]);
    });
}

void MLMultiArray::setValueAt(int64_t elementOffset, double number) {
    detail::withElementType(dataType_, [&](auto zero) {
        using T = decltype(zero);
        static_cast<T*>(data_)[elementOffset] = detail::convertElement<T>(number);
    });
}

// Reads go through double and then through the same convertElement that stores use, so reading and
// storing an integer follow the same conversion rules.
int32_t MLMultiArray::ConstElement::int32Value() const {
    return detail::convertElement<int32_t>(doubleValue());
}

int64_t MLMultiArray::ConstElement::int64Value() const {
    return detail::convertElement<int64_t>(doubleValue());
}

// An empty shape gives "MultiArray (Float32)", with no dimensions after the name.
std::string MLMultiArray::formattedType() const {
    std::string text = "MultiArray (";
    text += displayName(dataType_);
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        text += k == 0 ? " " : " \u00d7 ";
        text += std::to_string(shape_[k]);
    }
    return text + ")";
}

}  // namespace platform::ml
