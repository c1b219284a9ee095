#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The weight precision of the Pocket TTS flow language model (it matters on the GPU placement only).
/// No raw value.
enum class RuvediDevPrecision { fp16, int8 };

/// The case's name as written in code ("fp16" or "int8"), for log lines.
std::string_view caseName(RuvediDevPrecision value);

}  // namespace tessaphone

/// `fp16`, `int8`.
template <>
std::span<const tessaphone::RuvediDevPrecision> platform::allCases<tessaphone::RuvediDevPrecision>();
