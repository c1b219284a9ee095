#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

/// The element types of model arrays, with the platform's numeric type codes as raw values
/// (the high half says integer or floating point, the low byte the bit width).
namespace platform::ml {

enum class MLMultiArrayDataType : int64_t {
    float16 = 0x10010,
    float32 = 0x10020,
    float64 = 0x10040,
    int32 = 0x20020,
    int8 = 0x20008,

    /// The platform's other spellings of the same codes: `.float` and `.double` (keywords in C++, hence
    /// the trailing underscore).
    float_ = float32,
    double_ = float64,
};

/// The numeric type code, for example 65568 for float32.
int64_t rawValue(MLMultiArrayDataType dataType);

/// "float16", "float32", "float64", "int32" or "int8"; "unknown" for a value outside the enumeration.
std::string_view caseName(MLMultiArrayDataType dataType);

/// The name descriptions and metadata.json use: "Float16", "Float32", "Double", "Int32" or "Int8";
/// "Unknown" for a value outside the enumeration.
std::string_view displayName(MLMultiArrayDataType dataType);

/// Bytes one element occupies in memory: 2, 4, 8, 4 and 1.
int64_t byteSize(MLMultiArrayDataType dataType);

/// float16, float32 and float64.
bool isFloatingPoint(MLMultiArrayDataType dataType);

}  // namespace platform::ml

namespace platform {
template <>
std::optional<ml::MLMultiArrayDataType> fromRawValue<ml::MLMultiArrayDataType>(int64_t raw);
template <>
std::span<const ml::MLMultiArrayDataType> allCases<ml::MLMultiArrayDataType>();
}  // namespace platform
