#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The versions of the Ondrel echo-cancelling enhancement model.
enum class OndrelVariant { v13, v12 };

/// "v1.3" or "v1.2".
std::string_view rawValue(OndrelVariant value);

}  // namespace tessaphone

/// `v13`, `v12`.
template <>
std::span<const tessaphone::OndrelVariant> platform::allCases<tessaphone::OndrelVariant>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::OndrelVariant> platform::fromRawValue<tessaphone::OndrelVariant>(
    std::string_view raw);
