#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArrayDataType.hpp"

/// A multi-dimensional array of numbers handed to and returned by models.
///
/// An array is a reference type: it is created once and handed around as
/// `std::shared_ptr<MLMultiArray>`; copies of the pointer share the same storage, and writes through one
/// are seen through every other. It can be neither copied nor moved.
///
/// Layout. `shape()` gives the size of each dimension, `strides()` the distance in elements between
/// neighbours along each dimension. Strides need not be row-major: padded rows (for example strides
/// [336, 112, 1] for shape [1, 3, 100]) and transposed or broadcasting views are accepted everywhere.
/// Element (i0, i1, ...) lives at `dataPointer()` + (i0*s0 + i1*s1 + ...) elements. The linear index of
/// an element is its position in row-major order of the shape (the last index runs fastest), whatever
/// the strides. An array with an empty shape has no elements (`count()` 0); a scalar is shape [1].
///
/// Storage is either owned (the shape/dataType constructor: row-major, zero-filled, 64-byte aligned) or
/// borrowed (the dataPointer constructor: the caller's memory, released by the optional deallocator when
/// the array goes away).
///
/// Elements are read and written as numbers the way the platform's NSNumber-based subscript does:
/// `array[i]` (linear index) and `array[{a, b, c}]` (multi-index) give an element reference with
/// `floatValue()`, `doubleValue()`, `int32Value()`, `int64Value()` and assignment from a number.
/// Stores convert to the element type: floating values to integers truncate toward zero and saturate,
/// NaN becomes 0; float16 rounds to nearest even. Indexes out of range throw `std::out_of_range`.
///
/// Arrays are not synchronised; callers that share one between threads serialise their use.
namespace platform::ml {

class MLMultiArray {
public:
    using Deallocator = std::function<void(void* bytes)>;

    /// New owned storage in row-major order, every element 0.
    /// Throws MLModelError (invalidInput) for a negative dimension or a size that overflows.
    MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType);

    /// An array over existing storage (`init(dataPointer:shape:dataType:strides:deallocator:)`). The
    /// storage must hold every element the shape and strides reach. `deallocator`, when given, is called
    /// once with `dataPointer` when the array is destroyed. Throws MLModelError (invalidInput) when the
    /// strides do not match the shape in number, a dimension or stride is negative, or the pointer is
    /// null while the array has elements.
    MLMultiArray(void* dataPointer, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<int64_t> strides, Deallocator deallocator = nullptr);

    ~MLMultiArray();
    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    const std::vector<int64_t>& shape() const noexcept { return shape_; }
    const std::vector<int64_t>& strides() const noexcept { return strides_; }
    MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    void* dataPointer() const noexcept { return data_; }

    /// The number of elements: the product of the shape (0 for an empty shape).
    int64_t count() const noexcept { return count_; }

    /// Whether the strides are the row-major strides of the shape (dimensions of size 1 may carry any
    /// stride), so the elements fill count() * byteSize(dataType()) bytes from dataPointer() in
    /// linear-index order.
    bool isContiguous() const noexcept { return contiguous_; }

    /// Elements from the first to one past the last element the strides reach: 0 without elements,
    /// count() for a contiguous array.
    int64_t storageSpan() const noexcept { return span_; }

    /// The row-major strides of `shape`.
    static std::vector<int64_t> contiguousStrides(const std::vector<int64_t>& shape);

    /// Offset in elements from dataPointer() of the element at a linear index / a multi-index.
    /// Throw std::out_of_range when the index is outside the shape.
    int64_t offsetOf(int64_t linearIndex) const;
    int64_t offsetOf(std::span<const int64_t> index) const;

    /// Element value as a double (every element type converts exactly).
    double value(int64_t linearIndex) const { return valueAt(offsetOf(linearIndex)); }
    double value(std::span<const int64_t> index) const { return valueAt(offsetOf(index)); }
    /// Stores a number, converted to the element type as described above.
    void setValue(int64_t linearIndex, double number) { setValueAt(offsetOf(linearIndex), number); }
    void setValue(std::span<const int64_t> index, double number) { setValueAt(offsetOf(index), number); }

    /// Reads and writes the element at an offset in elements from dataPointer(), without range check.
    double valueAt(int64_t elementOffset) const;
    void setValueAt(int64_t elementOffset, double number);

    /// A read-only element reference (NSNumber-like).
    class ConstElement {
    public:
        ConstElement(const MLMultiArray& array, int64_t offset) : array_(&array), offset_(offset) {}
        double doubleValue() const { return array_->valueAt(offset_); }
        float floatValue() const { return static_cast<float>(doubleValue()); }
        int32_t int32Value() const;
        int64_t int64Value() const;
        operator double() const { return doubleValue(); }

    protected:
        const MLMultiArray* array_;
        int64_t offset_;
    };

    /// A writable element reference.
    class Element : public ConstElement {
    public:
        using ConstElement::ConstElement;
        Element(const Element&) = default;
        Element& operator=(double number) {
            const_cast<MLMultiArray*>(array_)->setValueAt(offset_, number);
            return *this;
        }
        /// Copies the referenced element's value (not the reference).
        Element& operator=(const Element& other) { return *this = other.doubleValue(); }
        Element& operator=(const ConstElement& other) { return *this = other.doubleValue(); }
    };

    Element operator[](int64_t linearIndex) { return Element(*this, offsetOf(linearIndex)); }
    Element operator[](const std::vector<int64_t>& index) { return Element(*this, offsetOf(index)); }
    ConstElement operator[](int64_t linearIndex) const { return ConstElement(*this, offsetOf(linearIndex)); }
    ConstElement operator[](const std::vector<int64_t>& index) const {
        return ConstElement(*this, offsetOf(index));
    }

    /// Text for messages, for example "MultiArray (Float32 1 × 10)".
    std::string formattedType() const;

private:
    void finishLayout();

    std::vector<int64_t> shape_;
    std::vector<int64_t> strides_;
    MLMultiArrayDataType dataType_;
    void* data_ = nullptr;
    Deallocator deallocator_;
    bool owned_ = false;
    int64_t count_ = 0;
    int64_t span_ = 0;
    bool contiguous_ = true;
};

/// "[1, 80, 100]": a shape or stride list as text.
std::string formatShape(std::span<const int64_t> shape);

}  // namespace platform::ml
