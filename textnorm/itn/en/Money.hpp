#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

namespace wordshaper::itn::en::money {

/// The English spoken-to-written tagger of the class money: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// A whole-dollar amount (lower case) with the hundreds ("twelve hundred") and price ("five
/// fifty") forms; none when it does not read or does not fit 64 bits.
std::optional<std::int64_t> parse_money_number(std::string_view text);

/// A run of digit words as a digit string ("" for no words), none for any other word.
std::optional<std::string> parse_decimal_digits(std::string_view text);

}  // namespace wordshaper::itn::en::money
