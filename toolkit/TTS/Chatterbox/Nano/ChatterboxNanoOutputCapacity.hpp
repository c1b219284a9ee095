#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The output budget of Chatterbox Nano: the standard flow and vocoder bundles, or the extended ones
/// that allow longer speech.
enum class ChatterboxNanoOutputCapacity { standard, extended };

/// "standard" or "extended".
std::string_view rawValue(ChatterboxNanoOutputCapacity value);

}  // namespace tessaphone

/// `standard`, `extended`.
template <>
std::span<const tessaphone::ChatterboxNanoOutputCapacity>
platform::allCases<tessaphone::ChatterboxNanoOutputCapacity>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::ChatterboxNanoOutputCapacity>
platform::fromRawValue<tessaphone::ChatterboxNanoOutputCapacity>(std::string_view raw);
