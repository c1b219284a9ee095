/*
 * Spells a decimal: parse_decimal_text reads it with "." as the point and yi/wan as scale words,
 * and decimal_to_words speaks it with "dian" and the digit speller.
 */
#include "textnorm/tn/zh/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(text, ".", {"yi", "wan"});
    if (!d) return std::nullopt;
    return decimal_to_words(*d, NUMBER_WORDS, "dian", spell_digits_text);
}

}  // namespace wordshaper::tn::zh::decimal
