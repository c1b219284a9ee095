/*
 * Maps each element-type case to its raw numeric code, its code and display names and its element
 * size, all looked up in one table. It also registers the five distinct cases with the platform's
 * generic raw-value and case-listing templates, so that raw codes can be turned back into cases.
 */
#include "platform/ml/MLMultiArrayDataType.hpp"

#include <array>

namespace platform::ml {

namespace {
// The aliases float_ and double_ share the values of float32 and float64, so they are not listed
// as separate cases.
constexpr std::array<MLMultiArrayDataType, 5> cases = {
    MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
    MLMultiArrayDataType::int32, MLMultiArrayDataType::int8};
}

int64_t rawValue(MLMultiArrayDataType dataType) {
    return static_cast<int64_t>(dataType);
}

namespace {

/// What each case is called in code and in descriptions, and its element size in bytes.
struct DataTypeFacts {
    MLMultiArrayDataType type;
    std::string_view caseName;
    std::string_view displayName;
    int64_t byteSize;
};

// There is one row per case. Each lookup below passes a fallback for values missing from the
// table: "unknown", "Unknown", or 4 bytes.
constexpr DataTypeFacts kFacts[] = {
    {MLMultiArrayDataType::float16, "float16", "Float16", 2},
    {MLMultiArrayDataType::float32, "float32", "Float32", 4},
    {MLMultiArrayDataType::float64, "float64", "Double", 8},
    {MLMultiArrayDataType::int32, "int32", "Int32", 4},
    {MLMultiArrayDataType::int8, "int8", "Int8", 1},
};

}  // namespace

std::string_view caseName(MLMultiArrayDataType dataType) {
    return factOf(kFacts, &DataTypeFacts::type, dataType, &DataTypeFacts::caseName, "unknown");
}

std::string_view displayName(MLMultiArrayDataType dataType) {
    return factOf(kFacts, &DataTypeFacts::type, dataType, &DataTypeFacts::displayName, "Unknown");
}

int64_t byteSize(MLMultiArrayDataType dataType) {
    return factOf(kFacts, &DataTypeFacts::type, dataType, &DataTypeFacts::byteSize, 4);
}

bool isFloatingPoint(MLMultiArrayDataType dataType) {
    return dataType == MLMultiArrayDataType::float16 || dataType == MLMultiArrayDataType::float32 ||
           dataType == MLMultiArrayDataType::float64;
}

}  // namespace platform::ml

namespace platform {

// Only codes of the five listed cases map back to a type, and any other raw value gives an empty
// optional. An alias's code maps to the case it shares.
template <>
std::optional<ml::MLMultiArrayDataType> fromRawValue<ml::MLMultiArrayDataType>(int64_t raw) {
    return caseWithUnderlyingValue<ml::MLMultiArrayDataType>(ml::cases, raw);
}

template <>
std::span<const ml::MLMultiArrayDataType> allCases<ml::MLMultiArrayDataType>() {
    return ml::cases;
}

}  // namespace platform
