#pragma once

#include <string_view>

/// Constants shared by the speech-synthesis engines.
namespace tessaphone::TtsConstants {

/// The voice callers are advised to use when they have no preference (the Kokoro engine's own
/// default voice too).
inline constexpr std::string_view recommendedVoice = "af_heart";

}  // namespace tessaphone::TtsConstants
