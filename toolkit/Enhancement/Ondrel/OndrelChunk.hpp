#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The block sizes an Ondrel model processes per call: 16 ms (one frame) or 256 ms (16 frames).
enum class OndrelChunk { realtime16ms, batch256ms };

/// "16ms" or "256ms".
std::string_view rawValue(OndrelChunk value);

}  // namespace tessaphone

/// `realtime16ms`, `batch256ms`.
template <>
std::span<const tessaphone::OndrelChunk> platform::allCases<tessaphone::OndrelChunk>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::OndrelChunk> platform::fromRawValue<tessaphone::OndrelChunk>(std::string_view raw);
