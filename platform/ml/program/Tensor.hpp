#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Shape.hpp"

/// The interpreter's tensor: element type, shape (all sizes known; rank 0 is a
/// scalar with one element; zero sizes are legal) and contiguous row-major
/// storage. This is what `run` takes and returns; the public API converts its
/// (possibly strided) multi-arrays to and from it at the boundary.
///
/// A tensor is a cheap handle: copies share the storage, which is immutable once
/// the tensor has been handed on (values in a program never change). Storage is
/// either owned (allocated here, 64-byte aligned) or borrowed from an owner kept
/// alive by the handle (a weight file mapping, the caller's buffer). Sub-byte
/// types are stored packed, fp16/bf16 as 16-bit patterns (see DataType.hpp).
/// String tensors hold `std::string` elements (constant parameters only).
namespace platform::ml::program {

class Tensor {
public:
    Tensor() = default;

    /// Owned storage, contents unspecified. Throws `ProgramError` (executionFailed)
    /// when the size overflows.
    static Tensor allocate(DataType dataType, Shape shape);
    /// Owned storage filled with zero bytes.
    static Tensor zeros(DataType dataType, Shape shape);
    /// Read-only storage owned by `owner` (which the handle keeps alive).
    static Tensor borrowed(DataType dataType, Shape shape, const void* data,
                           std::shared_ptr<const void> owner);
    /// Writable storage inside a buffer owned by `owner` (a run's activation arena), contents
    /// unspecified: the tensor behaves as an allocated one, without allocating.
    static Tensor placed(DataType dataType, Shape shape, void* data, std::shared_ptr<const void> owner);
    static Tensor strings(Shape shape, std::vector<std::string> values);

    /// Convenience constructors (tests, tools): copies the values.
    static Tensor fromFloat32(Shape shape, std::span<const float> values);
    static Tensor fromInt32(Shape shape, std::span<const int32_t> values);
    /// Rounds each value to fp16 (nearest even).
    static Tensor fromFloat32AsFloat16(Shape shape, std::span<const float> values);

    /// A default-constructed tensor is not valid (holds nothing).
    bool valid() const noexcept { return data_ != nullptr || storage_ != nullptr; }
    DataType dataType() const noexcept { return type_; }
    const Shape& shape() const noexcept { return shape_; }
    int64_t rank() const noexcept { return static_cast<int64_t>(shape_.size()); }
    int64_t elementCount() const noexcept { return count_; }
    size_t byteCount() const noexcept { return bytes_; }
    bool isOwned() const noexcept { return writable_; }

    const void* rawData() const noexcept { return data_; }
    /// Storage of a tensor allocated here and not yet shared. Throws
    /// `std::logic_error` for borrowed storage.
    void* mutableRawData();

    template <class T>
    const T* data() const noexcept {
        return static_cast<const T*>(data_);
    }
    template <class T>
    T* mutableData() {
        return static_cast<T*>(mutableRawData());
    }
    std::span<const std::string> strings() const;

    /// Whether this handle is writable, of `dataType` and `shape`, and the only one left on its
    /// storage (so the storage may be filled again without anyone seeing it change).
    bool reusableAs(DataType dataType, const Shape& shape) const noexcept {
        return writable_ && storage_ && storage_.use_count() == 1 && type_ == dataType &&
               type_ != DataType::string && shape_ == shape;
    }

    /// The same storage seen with another shape of the same element count.
    Tensor reshaped(Shape shape) const;
    /// An owned copy of the storage (same type and shape).
    Tensor copy() const;

    /// Element `index` (row-major) converted to double, for any numeric or bool type.
    double elementAsDouble(int64_t index) const;
    /// Element `index` as an integer (floats truncate toward zero).
    int64_t elementAsInt64(int64_t index) const;
    /// All elements converted to fp32 (any numeric or bool type).
    std::vector<float> toFloat32() const;

private:
    DataType type_ = DataType::float32;
    Shape shape_;
    int64_t count_ = 1;
    size_t bytes_ = 0;
    const void* data_ = nullptr;
    std::shared_ptr<const void> storage_;
    bool writable_ = false;
};

}  // namespace platform::ml::program
