/*
 * Answers questions about each DataType from one constant table, kFacts, which holds its text
 * name, bit width and weight-file code. `facts` indexes the table by the enumerator's value, so
 * the table order must match the enum. Name and blob-code lookups search the table, and allCases
 * exposes the types in table order. The category predicates (floating point, signed, integer) use
 * switches rather than the table.
 */
#include "platform/ml/program/DataType.hpp"

#include <array>
#include <limits>

namespace platform::ml::program {

namespace {

struct TypeFacts {
    DataType type;
    std::string_view name;
    int bits;
    uint32_t blobCode;  // 0 = not storable in a weight file
};

// Strings have width 0, and bool takes a full byte.
constexpr std::array<TypeFacts, 22> kFacts{{
    {DataType::boolean, "bool", 8, 0},        {DataType::string, "string", 0, 0},
    {DataType::float16, "fp16", 16, 1},       {DataType::float32, "fp32", 32, 2},
    {DataType::float64, "fp64", 64, 0},       {DataType::bfloat16, "bf16", 16, 5},
    {DataType::float8E4M3, "fp8e4m3", 8, 16}, {DataType::float8E5M2, "fp8e5m2", 8, 17},
    {DataType::int4, "int4", 4, 8},           {DataType::int8, "int8", 8, 4},
    {DataType::int16, "int16", 16, 6},        {DataType::int32, "int32", 32, 14},
    {DataType::int64, "int64", 64, 0},        {DataType::uint1, "uint1", 1, 9},
    {DataType::uint2, "uint2", 2, 10},        {DataType::uint3, "uint3", 3, 12},
    {DataType::uint4, "uint4", 4, 11},        {DataType::uint6, "uint6", 6, 13},
    {DataType::uint8, "uint8", 8, 3},         {DataType::uint16, "uint16", 16, 7},
    {DataType::uint32, "uint32", 32, 15},     {DataType::uint64, "uint64", 64, 0},
}};

// Built at compile time from the table so that allCases can return a span of bare DataType values.
constexpr std::array<DataType, 22> kAllCases = [] {
    std::array<DataType, 22> cases{};
    for (size_t i = 0; i < kFacts.size(); ++i)
        cases[i] = kFacts[i].type;
    return cases;
}();

const TypeFacts& facts(DataType type) {
    // Has no bounds check: `type` must be an enum value that has a table entry at its index.
    return kFacts[static_cast<size_t>(type)];
}

}  // namespace

std::string_view rawValue(DataType type) {
    return facts(type).name;
}

int bitWidth(DataType type) {
    return facts(type).bits;
}

std::optional<uint64_t> storageBytes(DataType type, uint64_t count) {
    const auto bits = static_cast<uint64_t>(bitWidth(type));
    // Strings have no fixed width, so there is no byte count.
    if (type == DataType::string) return std::nullopt;
    // 64 bits is the widest element, so below this bound count * bits cannot overflow.
    if (count > std::numeric_limits<uint64_t>::max() / 64) return std::nullopt;
    // Rounds up to whole bytes: five uint3 values take 15 bits, and (15 + 7) / 8 = 2 bytes.
    return (count * bits + 7) / 8;
}

bool isSubByte(DataType type) {
    // String is excluded because its table width is 0; bool, at 8 bits, is not sub-byte.
    return bitWidth(type) < 8 && type != DataType::string;
}

bool isFloatingPoint(DataType type) {
    switch (type) {
        case DataType::float16:
        case DataType::float32:
        case DataType::float64:
        case DataType::bfloat16:
        case DataType::float8E4M3:
        case DataType::float8E5M2:
            return true;
        default:
            return false;
    }
}

bool isSignedInteger(DataType type) {
    switch (type) {
        case DataType::int4:
        case DataType::int8:
        case DataType::int16:
        case DataType::int32:
        case DataType::int64:
            return true;
        default:
            return false;
    }
}

bool isInteger(DataType type) {
    switch (type) {
        case DataType::uint1:
        case DataType::uint2:
        case DataType::uint3:
        case DataType::uint4:
        case DataType::uint6:
        case DataType::uint8:
        case DataType::uint16:
        case DataType::uint32:
        case DataType::uint64:
            return true;
        default:
            // Unsigned types are listed above; signed ones fall through to isSignedInteger.
            return isSignedInteger(type);
    }
}

std::optional<uint32_t> blobTypeCode(DataType type) {
    const auto code = facts(type).blobCode;
    if (code == 0) return std::nullopt;
    return code;
}

std::optional<DataType> dataTypeFromBlobCode(uint32_t code) {
    // 0 marks the types that have no weight-file code, so it must not be looked up as a code.
    if (code == 0) return std::nullopt;
    const auto* entry = findEntry(kFacts, &TypeFacts::blobCode, code);
    return entry ? std::optional(entry->type) : std::nullopt;
}

}  // namespace platform::ml::program

namespace platform {

template <>
std::optional<ml::program::DataType> fromRawValue<ml::program::DataType>(std::string_view raw) {
    // Exact match on the table names, so "fp16" yields float16; anything else gives nullopt.
    const auto* entry = findEntry(ml::program::kFacts, &ml::program::TypeFacts::name, raw);
    return entry ? std::optional(entry->type) : std::nullopt;
}

template <>
std::span<const ml::program::DataType> allCases<ml::program::DataType>() {
    return ml::program::kAllCases;
}

}  // namespace platform
