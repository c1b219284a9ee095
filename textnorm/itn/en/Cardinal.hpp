#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::en::cardinal {

/// A reading of spoken English number words: the value when the whole text is a number.
using Reading = std::optional<__int128> (*)(std::string_view text);

/// The written cardinal number when `reading` accepts the whole text, otherwise no result.
std::optional<std::string> parse_with_reading(std::string_view text, Reading reading);

/// The standard reading of spoken English number words.
std::optional<__int128> words_to_number(std::string_view text);

/// The aviation reading of spoken English number words (digits read one by one, "niner", ...).
std::optional<__int128> words_to_number_aviation(std::string_view text);

}  // namespace wordshaper::itn::en::cardinal
