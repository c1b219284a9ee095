/*
 * Creates tensors over owned, borrowed, placed or string storage, and reads their elements as
 * numbers. Owned storage is 64-byte aligned; blocks from `kLargeStorageBytes` up come from
 * `allocateLargeStorage`. `writable_` marks the handles through which `mutableRawData` may write.
 * `borrowed` and `reshaped` clear it, while `allocate` and `placed` set it. Numeric reads switch
 * on the element type and convert through the helpers of `NumericConversion`.
 */
#include "platform/ml/program/Tensor.hpp"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/ml/program/LargeStorage.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {

namespace {

constexpr std::align_val_t kAlignment{64};

struct AlignedDeleter {
    void operator()(std::byte* pointer) const noexcept { ::operator delete[](pointer, kAlignment); }
};

int64_t countOf(const Shape& shape) {
    // Element counts above INT64_MAX / 64 are rejected with `executionFailed`, so the counts that
    // pass leave room for the byte computations that follow.
    const auto count = elementCount(shape, INT64_MAX / 64);
    if (!count) throw ProgramError::executionFailed("", "tensor shape " + shapeText(shape) + " is too large");
    return *count;
}

}  // namespace

Tensor Tensor::allocate(DataType dataType, Shape shape) {
    // String tensors are built by `strings` from an empty value list, which it resizes to the
    // element count.
    if (dataType == DataType::string) return strings(std::move(shape), {});
    Tensor tensor;
    tensor.type_ = dataType;
    tensor.count_ = countOf(shape);
    tensor.shape_ = std::move(shape);
    tensor.bytes_ = static_cast<size_t>(*storageBytes(dataType, static_cast<uint64_t>(tensor.count_)));
    // Whole 64-byte blocks, never zero, so every tensor has a distinct non-null address.
    const size_t capacity = (tensor.bytes_ + 63) / 64 * 64 + 64;
    std::shared_ptr<std::byte> storage =
        capacity >= kLargeStorageBytes
            ? allocateLargeStorage(capacity)
            : std::shared_ptr<std::byte>(new (kAlignment) std::byte[capacity], AlignedDeleter{});
    tensor.data_ = storage.get();
    tensor.storage_ = std::move(storage);
    tensor.writable_ = true;
    return tensor;
}

Tensor Tensor::zeros(DataType dataType, Shape shape) {
    Tensor tensor = allocate(dataType, std::move(shape));
    // Strings are skipped, because their storage is a vector of default-constructed strings and
    // not raw bytes.
    if (dataType != DataType::string) std::memset(tensor.mutableRawData(), 0, tensor.bytes_);
    return tensor;
}

Tensor Tensor::borrowed(DataType dataType, Shape shape, const void* data, std::shared_ptr<const void> owner) {
    Tensor tensor;
    tensor.type_ = dataType;
    tensor.count_ = countOf(shape);
    tensor.shape_ = std::move(shape);
    tensor.bytes_ =
        static_cast<size_t>(storageBytes(dataType, static_cast<uint64_t>(tensor.count_)).value_or(0));
    tensor.data_ = data;
    tensor.storage_ = std::move(owner);
    tensor.writable_ = false;
    return tensor;
}

Tensor Tensor::placed(DataType dataType, Shape shape, void* data, std::shared_ptr<const void> owner) {
    // A borrowed tensor marked writable, so `mutableRawData` and `reusableAs` treat it as an
    // allocated one.
    Tensor tensor = borrowed(dataType, std::move(shape), data, std::move(owner));
    tensor.writable_ = true;
    return tensor;
}

Tensor Tensor::strings(Shape shape, std::vector<std::string> values) {
    Tensor tensor;
    tensor.type_ = DataType::string;
    tensor.count_ = countOf(shape);
    tensor.shape_ = std::move(shape);
    // Short value lists are padded with empty strings, and long ones are cut to the element count.
    values.resize(static_cast<size_t>(tensor.count_));
    auto storage = std::make_shared<std::vector<std::string>>(std::move(values));
    tensor.data_ = storage.get();
    tensor.storage_ = std::move(storage);
    tensor.writable_ = false;
    return tensor;
}

Tensor Tensor::fromFloat32(Shape shape, std::span<const float> values) {
    Tensor tensor = allocate(DataType::float32, std::move(shape));
    // The storage is allocated before the count is compared, so a mismatch throws only after that
    // allocation.
    if (static_cast<int64_t>(values.size()) != tensor.count_)
        throw std::invalid_argument("Tensor::fromFloat32: value count does not match the shape");
    if (!values.empty()) std::memcpy(tensor.mutableRawData(), values.data(), values.size_bytes());
    return tensor;
}

Tensor Tensor::fromInt32(Shape shape, std::span<const int32_t> values) {
    Tensor tensor = allocate(DataType::int32, std::move(shape));
    if (static_cast<int64_t>(values.size()) != tensor.count_)
        throw std::invalid_argument("Tensor::fromInt32: value count does not match the shape");
    if (!values.empty()) std::memcpy(tensor.mutableRawData(), values.data(), values.size_bytes());
    return tensor;
}

Tensor Tensor::fromFloat32AsFloat16(Shape shape, std::span<const float> values) {
    Tensor tensor = allocate(DataType::float16, std::move(shape));
    if (static_cast<int64_t>(values.size()) != tensor.count_)
        throw std::invalid_argument("Tensor::fromFloat32AsFloat16: value count does not match the shape");
    // The fp32 values are rounded directly into the new fp16 storage, with no intermediate buffer.
    floatToHalf(values.data(), tensor.mutableData<uint16_t>(), values.size());
    return tensor;
}

void* Tensor::mutableRawData() {
    if (!writable_) throw std::logic_error("Tensor: storage is read-only");
    // Removing const is valid only for storage that was given out as writable, and the check above
    // guarantees that.
    return const_cast<void*>(data_);
}

std::span<const std::string> Tensor::strings() const {
    // A string tensor that holds no storage, such as a default one retyped, gives an empty span.
    if (type_ != DataType::string || data_ == nullptr) return {};
    const auto* values = static_cast<const std::vector<std::string>*>(data_);
    return {values->data(), values->size()};
}

Tensor Tensor::reshaped(Shape shape) const {
    // The copy shares the storage. Clearing `writable_` stops writes through the new shape, since
    // another handle still sees the same bytes.
    Tensor tensor = *this;
    const int64_t count = countOf(shape);
    if (count != count_) throw std::logic_error("Tensor::reshaped: element count differs");
    tensor.shape_ = std::move(shape);
    tensor.writable_ = false;
    return tensor;
}

Tensor Tensor::copy() const {
    if (type_ == DataType::string) {
        auto values = strings();
        return Tensor::strings(shape_, std::vector<std::string>(values.begin(), values.end()));
    }
    Tensor tensor = allocate(type_, shape_);
    // With zero bytes the fresh allocation is returned as it is, since there is nothing to copy.
    if (bytes_ > 0) std::memcpy(tensor.mutableRawData(), data_, bytes_);
    return tensor;
}

double Tensor::elementAsDouble(int64_t index) const {
    const auto i = static_cast<size_t>(index);
    switch (type_) {
        // Booleans are stored one per byte, so they read as uint8.
        case DataType::boolean:
        case DataType::uint8:
            return data<uint8_t>()[i];
        case DataType::float16:
            return halfToFloat(data<uint16_t>()[i]);
        case DataType::float32:
            return data<float>()[i];
        case DataType::float64:
            return data<double>()[i];
        case DataType::bfloat16:
            return bfloat16ToFloat(data<uint16_t>()[i]);
        case DataType::float8E4M3:
            return float8E4M3ToFloat(data<uint8_t>()[i]);
        case DataType::float8E5M2:
            return float8E5M2ToFloat(data<uint8_t>()[i]);
        case DataType::int8:
            return data<int8_t>()[i];
        case DataType::int16:
            return data<int16_t>()[i];
        case DataType::int32:
            return data<int32_t>()[i];
        case DataType::int64:
            // int64 and uint64 go to double explicitly. Beyond 2^53 their values are rounded.
            return static_cast<double>(data<int64_t>()[i]);
        case DataType::uint16:
            return data<uint16_t>()[i];
        case DataType::uint32:
            return data<uint32_t>()[i];
        case DataType::uint64:
            return static_cast<double>(data<uint64_t>()[i]);
        case DataType::int4:
        case DataType::uint1:
        case DataType::uint2:
        case DataType::uint3:
        case DataType::uint4:
        case DataType::uint6:
            return unpackSubByte(data<uint8_t>(), type_, static_cast<uint64_t>(index));
        // Strings leave the switch and reach the throw below, as does any type value the switch
        // does not name.
        case DataType::string:
            break;
    }
    throw std::logic_error("Tensor: string elements have no numeric value");
}

int64_t Tensor::elementAsInt64(int64_t index) const {
    const auto i = static_cast<size_t>(index);
    switch (type_) {
        case DataType::int32:
            return data<int32_t>()[i];
        case DataType::int64:
            return data<int64_t>()[i];
        case DataType::uint64:
            return static_cast<int64_t>(data<uint64_t>()[i]);
        default: {
            const double value = elementAsDouble(index);
            // The bounds lie just inside ±2^63, so the cast below stays in range. Values beyond
            // them saturate: 1e19 gives INT64_MAX. NaN fails both comparisons and gives INT64_MIN.
            if (!(value > -9.2e18 && value < 9.2e18)) return value > 0 ? INT64_MAX : INT64_MIN;
            return static_cast<int64_t>(value);
        }
    }
}

std::vector<float> Tensor::toFloat32() const {
    std::vector<float> values(static_cast<size_t>(count_));
    // fp32 is copied and fp16 is converted in bulk. Every other type goes element by element
    // through `elementAsDouble`, which throws for strings.
    if (type_ == DataType::float32) {
        if (count_ > 0) std::memcpy(values.data(), data_, values.size() * sizeof(float));
    } else if (type_ == DataType::float16) {
        halfToFloat(data<uint16_t>(), values.data(), values.size());
    } else {
        for (int64_t i = 0; i < count_; ++i)
            values[static_cast<size_t>(i)] = static_cast<float>(elementAsDouble(i));
    }
    return values;
}

}  // namespace platform::ml::program
