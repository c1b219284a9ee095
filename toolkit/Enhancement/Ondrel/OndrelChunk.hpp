#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The block sizes an Ondrel model processes per call: 16 ms (one frame) or 256 ms (16 frames).
enum class OndrelChunk { realtime16ms, batch256ms };

/// "16ms" or "256ms".
std::string_view rawValue(OndrelChunk value);

/// Samples an Ondrel model consumes and produces per call: 256 (16 ms) or 4096 (256 ms).
int64_t samplesPerCall(OndrelChunk chunk);
/// Frames of 256 samples (16 ms) per call: 1 or 16.
int64_t framesPerCall(OndrelChunk chunk);

}  // namespace tessaphone

/// `realtime16ms`, `batch256ms`.
template <>
std::span<const tessaphone::OndrelChunk> platform::allCases<tessaphone::OndrelChunk>();

/// The case with this raw value (exact, case-sensitive), or nothing.
template <>
std::optional<tessaphone::OndrelChunk> platform::fromRawValue<tessaphone::OndrelChunk>(std::string_view raw);
