#pragma once

#include <string_view>

namespace tessaphone {

/// Where live audio comes from; the sliding-window recognizer keys its live
/// streams by it.
enum class AudioSource { microphone, system };

/// The case's name ("microphone", "system"), as written into messages.
std::string_view caseName(AudioSource source);

}  // namespace tessaphone
