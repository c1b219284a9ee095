#include "platform/ml/MLMultiArrayDataType.hpp"

#include <array>

namespace platform::ml {

namespace {
constexpr std::array<MLMultiArrayDataType, 5> cases = {
    MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
    MLMultiArrayDataType::int32, MLMultiArrayDataType::int8};
}

int64_t rawValue(MLMultiArrayDataType dataType) {
    return static_cast<int64_t>(dataType);
}

std::string_view caseName(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::float16:
            return "float16";
        case MLMultiArrayDataType::float32:
            return "float32";
        case MLMultiArrayDataType::float64:
            return "float64";
        case MLMultiArrayDataType::int32:
            return "int32";
        case MLMultiArrayDataType::int8:
            return "int8";
    }
    return "unknown";
}

std::string_view displayName(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::float16:
            return "Float16";
        case MLMultiArrayDataType::float32:
            return "Float32";
        case MLMultiArrayDataType::float64:
            return "Double";
        case MLMultiArrayDataType::int32:
            return "Int32";
        case MLMultiArrayDataType::int8:
            return "Int8";
    }
    return "Unknown";
}

int64_t byteSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::float16:
            return 2;
        case MLMultiArrayDataType::float32:
            return 4;
        case MLMultiArrayDataType::float64:
            return 8;
        case MLMultiArrayDataType::int32:
            return 4;
        case MLMultiArrayDataType::int8:
            return 1;
    }
    return 4;
}

bool isFloatingPoint(MLMultiArrayDataType dataType) {
    return dataType == MLMultiArrayDataType::float16 || dataType == MLMultiArrayDataType::float32 ||
           dataType == MLMultiArrayDataType::float64;
}

}  // namespace platform::ml

namespace platform {

template <>
std::optional<ml::MLMultiArrayDataType> fromRawValue<ml::MLMultiArrayDataType>(int64_t raw) {
    for (auto dataType : ml::cases) {
        if (static_cast<int64_t>(dataType) == raw) return dataType;
    }
    return std::nullopt;
}

template <>
std::span<const ml::MLMultiArrayDataType> allCases<ml::MLMultiArrayDataType>() {
    return ml::cases;
}

}  // namespace platform
