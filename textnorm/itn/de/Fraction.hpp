#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::de::fraction {

/// The German spoken-to-written tagger of the class fraction: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// A fraction without sign or whole part ("drei viertel" -> "3/4", "drei zwei hundertstel" ->
/// "3/200"); the text lower-cased and trimmed.
std::optional<std::string> parse_simple_fraction(std::string_view text);

/// The value of one denominator word ("viertel" 4, "halbe" 2, "hundertstel" 100), else none.
std::optional<__int128> parse_denominator(std::string_view word);

}  // namespace wordshaper::itn::de::fraction
