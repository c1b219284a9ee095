#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaphone {

/// A whole decimal integer as the VantryTTS files and text write it: an optional sign, then one
/// or more ASCII digits and nothing else, within the 64-bit range; nothing otherwise.
std::optional<int64_t> readVantryTtsInteger(std::string_view text);

}  // namespace tessaphone
