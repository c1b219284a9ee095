#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::fr::money {

/// The French spoken-to-written tagger of the class money: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// One amount in its written form ("mille" -> "1 000", "trois virgule cinq" -> "3,5").
std::optional<std::string> parse_money_number(std::string_view text);

}  // namespace wordshaper::itn::fr::money
