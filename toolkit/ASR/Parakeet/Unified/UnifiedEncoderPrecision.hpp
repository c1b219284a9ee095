#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// Which encoder bundle a unified recognizer loads: the 8-bit or the 16-bit one. The decoder and
/// joint decision files are the same for both.
enum class UnifiedEncoderPrecision { int8, fp16 };

/// "int8" or "fp16".
std::string_view rawValue(UnifiedEncoderPrecision precision);

}  // namespace tessaphone

/// `int8`, `fp16`.
template <>
std::span<const tessaphone::UnifiedEncoderPrecision>
platform::allCases<tessaphone::UnifiedEncoderPrecision>();

/// The precision with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::UnifiedEncoderPrecision>
platform::fromRawValue<tessaphone::UnifiedEncoderPrecision>(std::string_view raw);
