#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The weight precisions of the Paraformer encoder and decoder bundles.
enum class ParaformerPrecision { fp16, int8 };

/// "fp16" or "int8".
std::string_view rawValue(ParaformerPrecision value);

}  // namespace tessaphone

template <>
std::span<const tessaphone::ParaformerPrecision> platform::allCases<tessaphone::ParaformerPrecision>();

/// The case with this raw value (exact), or nothing.
template <>
std::optional<tessaphone::ParaformerPrecision> platform::fromRawValue<tessaphone::ParaformerPrecision>(
    std::string_view raw);
