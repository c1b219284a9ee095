#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace tessaphone {

/// The encoder precision of the Parakeet TDT version-3 transducer, which chooses the encoder
/// bundle of the `Repo::parakeetV3` file set.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

/// "int8", "int8-v2" or "int4".
std::string_view rawValue(ParakeetEncoderPrecision precision);

/// "Encoder.mlmodelc", "Encoder_v2.mlmodelc" or "EncoderInt4.mlmodelc".
std::string_view encoderFileName(ParakeetEncoderPrecision precision);

}  // namespace tessaphone

/// `int8`, `int8V2`, `int4`.
template <>
std::span<const tessaphone::ParakeetEncoderPrecision>
platform::allCases<tessaphone::ParakeetEncoderPrecision>();

/// The precision with this raw value (exact, case-sensitive: "int8v2" is nothing), or nothing.
template <>
std::optional<tessaphone::ParakeetEncoderPrecision>
platform::fromRawValue<tessaphone::ParakeetEncoderPrecision>(std::string_view raw);
