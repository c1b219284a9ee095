#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// Where the Pocket TTS models run, which decides the set of bundles loaded.
enum class RuvediDevModelPlacement { gpu, ane, aneState };

/// "gpu", "ane" or "ane-state".
std::string_view rawValue(RuvediDevModelPlacement value);

}  // namespace tessaphone

/// `gpu`, `ane`, `aneState`.
template <>
std::span<const tessaphone::RuvediDevModelPlacement>
platform::allCases<tessaphone::RuvediDevModelPlacement>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::RuvediDevModelPlacement>
platform::fromRawValue<tessaphone::RuvediDevModelPlacement>(std::string_view raw);
