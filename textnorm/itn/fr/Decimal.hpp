#pragma once

#include <optional>
#include <string>
#include <cstdint>
#include <string_view>

namespace wordshaper::itn::fr::decimal {

/// The French spoken-to-written tagger of the class decimal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The "virgule" reading of a lower-case text ("trois virgule quatorze" -> "3,14", "virgule cinq"
/// -> ",5"); no value when the text is not of that shape.
std::optional<std::string> parse_virgule_decimal(std::string_view text);

/// A whole number before the comma: "zero" and "zéro" 0, else the number words' value; no value
/// for an empty text, words that do not read or a value past 64 bits.
std::optional<std::int64_t> parse_integer_part(std::string_view text);

/// An amount of the measure and money taggers without "virgule": "zero" and "zéro" "0", else the
/// number words' value grouped by threes with spaces ("1 000"); no value for words that do not
/// read or a value past 64 bits.
std::optional<std::string> written_whole_number(std::string_view text);

}  // namespace wordshaper::itn::fr::decimal
