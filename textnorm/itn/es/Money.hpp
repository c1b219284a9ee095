#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::es::money {

/// The Spanish spoken-to-written tagger of the class money: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

// The later steps of `parse`, on its lower-cased, trimmed text: an amount with "con" and its
// subunits, a whole amount, centavos or céntimos alone, another currency's subunits alone.
std::optional<std::string> parse_con_amount(std::string_view text);
std::optional<std::string> parse_simple(std::string_view text);
std::optional<std::string> parse_cents_only(std::string_view text);
std::optional<std::string> parse_subunit_only(std::string_view text);

}  // namespace wordshaper::itn::es::money
