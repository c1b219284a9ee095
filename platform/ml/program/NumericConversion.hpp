#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ml/program/DataType.hpp"

/// Conversions between the compact element encodings a program may hold (fp16,
/// bf16, fp8, packed sub-byte integers) and the types the kernels compute with.
/// Rounding to a narrower float is to nearest, ties to even; overflow gives ±inf
/// for fp16 (the same as an IEEE cast).
namespace platform::ml::program {

float halfToFloat(uint16_t bits) noexcept;
uint16_t floatToHalf(float value) noexcept;
/// Bulk forms; use the processor's conversion instructions when it has them.
void halfToFloat(const uint16_t* source, float* target, size_t count) noexcept;
void floatToHalf(const float* source, uint16_t* target, size_t count) noexcept;

float bfloat16ToFloat(uint16_t bits) noexcept;
uint16_t floatToBfloat16(float value) noexcept;

/// fp8 E4M3 "FN": bias 7, no infinities, NaN when exponent and mantissa are all ones.
float float8E4M3ToFloat(uint8_t bits) noexcept;
/// fp8 E5M2: bias 15 with IEEE infinities and NaNs (the upper byte of an fp16).
float float8E5M2ToFloat(uint8_t bits) noexcept;

/// Element `index` of a packed sub-byte stream (LSB first), sign-extended for int4.
/// `data` must hold the element's bytes.
int32_t unpackSubByte(const uint8_t* data, DataType type, uint64_t index) noexcept;
/// Stores the low bits of `value` as element `index` of a packed stream whose
/// bytes start zeroed (or hold earlier elements).
void packSubByte(uint8_t* data, DataType type, uint64_t index, uint32_t value) noexcept;

}  // namespace platform::ml::program
