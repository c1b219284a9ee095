#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The weight precisions of the Canary encoder and decoder bundles.
enum class CanaryPrecision { int4, fp16, int8 };

/// "int4", "fp16" or "int8".
std::string_view rawValue(CanaryPrecision value);

}  // namespace tessaphone

/// `int4`, `fp16`, `int8`.
template <>
std::span<const tessaphone::CanaryPrecision> platform::allCases<tessaphone::CanaryPrecision>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::CanaryPrecision> platform::fromRawValue<tessaphone::CanaryPrecision>(
    std::string_view raw);
