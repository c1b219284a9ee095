/*
 * Speaks Hindi decimals: parse_decimal_text accepts only '.' as separator and crore, lakh or
 * hazaar as scale words, and decimal_to_words uses "dashmlav" as the point word.
 */
#include "textnorm/tn/hi/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(text, ".", {"crore", "lakh", "hazaar"});
    if (!d) return std::nullopt;
    return decimal_to_words(*d, NUMBER_WORDS, "dashmlav", spell_digits_text);
}

}  // namespace wordshaper::tn::hi::decimal
