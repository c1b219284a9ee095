#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

/// Element types of ML-program values, with their text names in `model.mil`
/// (the raw values), their widths and their codes in the weight file.
///
/// In memory every type takes a whole number of bytes per element except the
/// sub-byte integers (int4, uint1/2/3/4/6), which are always kept packed as one
/// little-endian bit stream (element i at bits i·n … i·n+n−1), exactly as the
/// weight file stores them. fp16 and bf16 are kept as their 16-bit patterns,
/// the fp8 types as their 8-bit patterns, bool as one byte (0 or 1).
namespace platform::ml::program {

enum class DataType : uint8_t {
    boolean,
    string,
    float16,
    float32,
    float64,
    bfloat16,
    float8E4M3,
    float8E5M2,
    int4,
    int8,
    int16,
    int32,
    int64,
    uint1,
    uint2,
    uint3,
    uint4,
    uint6,
    uint8,
    uint16,
    uint32,
    uint64,
};

/// The text name (`fp16`, `int32`, `bool` …). The fp8 types have no name in the
/// text format; they are spelled `fp8e4m3` and `fp8e5m2` here.
std::string_view rawValue(DataType type);

/// Width of one element in bits (string: 0).
int bitWidth(DataType type);

/// Bytes taken by `count` elements (sub-byte types packed, rounded up).
/// Returns nothing on overflow.
std::optional<uint64_t> storageBytes(DataType type, uint64_t count);

bool isSubByte(DataType type);
bool isFloatingPoint(DataType type);  ///< fp16, fp32, fp64, bf16, fp8
bool isInteger(DataType type);        ///< signed or unsigned integer of any width
bool isSignedInteger(DataType type);

/// The code of the type in a weight-file record, or nothing for types that
/// cannot be stored there (bool, string, fp64, int64, uint64).
std::optional<uint32_t> blobTypeCode(DataType type);
std::optional<DataType> dataTypeFromBlobCode(uint32_t code);

}  // namespace platform::ml::program

namespace platform {
template <>
std::optional<ml::program::DataType> fromRawValue<ml::program::DataType>(std::string_view raw);
template <>
std::span<const ml::program::DataType> allCases<ml::program::DataType>();
}  // namespace platform
