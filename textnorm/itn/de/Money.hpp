#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::de::money {

/// The German spoken-to-written tagger of the class money: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

// The tagger's simpler forms, on the lower-cased and trimmed span.
/// An amount followed by a currency name ("fünf euro" -> "€5").
std::optional<std::string> parse_simple_money(std::string_view text);
/// An amount followed by a sub-unit word ("fünfzig cent" -> "€0,50").
std::optional<std::string> parse_cents_only(std::string_view text);
/// Spoken digit words to a string of ASCII digits ("fünf null" -> "50").
std::optional<std::string> parse_decimal_digits(std::string_view text);

}  // namespace wordshaper::itn::de::money
