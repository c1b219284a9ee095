#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/MLComputeUnits.hpp"

namespace tessaphone {

/// The SenseVoice encoder's weights; the text value also names the download variant.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

/// "fp16", "int8", "fp32".
std::string_view rawValue(SenseVoiceEncoderPrecision precision);
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text);

/// "SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32".
std::string encoderModelName(SenseVoiceEncoderPrecision precision);
/// CPU and neural engine; all units for fp32.
platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision);

}  // namespace tessaphone
