#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaphone {

/// The English number words shared by the say-as interpreter and the English text normaliser:
/// the spell-out words of an integer ("one hundred five", "minus five", "twenty-one"), or nothing
/// when the words cannot be made (callers then fall back to digits). See platform/text/SpellOut.
std::optional<std::string> spellOutFormatter(int64_t value);

}  // namespace tessaphone
