/*
 * Speaks French decimals: parse_decimal_text accepts '.' or ',' as separator and the listed scale
 * words, then decimal_to_words speaks the value with "virgule" as the point word.
 */
#include "textnorm/tn/fr/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(
        text, ".,", {"billiard", "billion", "milliard", "milliards", "million", "millions", "mille"});
    if (!d) return std::nullopt;
    return decimal_to_words(*d, NUMBER_WORDS, "virgule", spell_digits_text);
}

}  // namespace wordshaper::tn::fr::decimal
