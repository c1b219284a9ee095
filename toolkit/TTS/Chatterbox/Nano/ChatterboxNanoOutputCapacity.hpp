#pragma once

#include <cstdint>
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

/// Speech tokens the flow model takes: 500 (standard) or 1000 (extended).
int64_t flowTokenBucket(ChatterboxNanoOutputCapacity value);
/// Mel frames of the flow and vocoder: twice the token bucket.
int64_t melFrameBucket(ChatterboxNanoOutputCapacity value);
/// The capacity's flow and vocoder bundles.
std::string_view flowFile(ChatterboxNanoOutputCapacity value);
std::string_view vocoderFile(ChatterboxNanoOutputCapacity value);
/// Speech tokens one request may produce once the voice's prompt tokens and the three silence tokens
/// are in the flow bucket: max(bucket - promptTokens - 3, 0).
int64_t generationBudget(ChatterboxNanoOutputCapacity value, int64_t promptTokens);

}  // namespace tessaphone

/// `standard`, `extended`.
template <>
std::span<const tessaphone::ChatterboxNanoOutputCapacity>
platform::allCases<tessaphone::ChatterboxNanoOutputCapacity>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::ChatterboxNanoOutputCapacity>
platform::fromRawValue<tessaphone::ChatterboxNanoOutputCapacity>(std::string_view raw);
