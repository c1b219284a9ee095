#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wordshaper::itn::es::decimal {

/// The Spanish spoken-to-written tagger of the class decimal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The digits of a spoken decimal part, each spoken group written as its digits side by side
/// ("cero cinco" is "05", "catorce quince" is "1415"); none for a word it does not read.
std::optional<std::string> parse_decimal_part(std::string_view text);

/// Splits a trailing large-scale word ("millones", "billón"...) off the text: the trimmed rest and
/// the scale word as found, or the trimmed text and none.
std::pair<std::string, std::optional<std::string>> extract_scale_suffix(std::string_view text);

/// The value of a single number word of the decimal part ("cero" to "veintinueve").
std::optional<std::int64_t> try_parse_single(std::string_view word);

/// The value of a unit word following "y" ("un"/"uno"/"una" to "nueve").
std::optional<std::int64_t> try_parse_unit(std::string_view word);

/// The value of a tens word ("treinta" to "noventa").
std::optional<std::int64_t> tens_value(std::string_view word);

}  // namespace wordshaper::itn::es::decimal
