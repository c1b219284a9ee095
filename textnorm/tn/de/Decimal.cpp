/*
 * Reads German decimal numbers, with a comma as the decimal point and the German scale words
 * allowed after the number. It speaks them with the German number words, "komma" and
 * digit-by-digit fraction spelling.
 */
#include "textnorm/tn/de/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(text, ",",
                                      {"billiarden", "billiarde", "billionen", "billion", "milliarden",
                                       "milliarde", "millionen", "million", "tausend"});
    if (!d) return std::nullopt;
    return decimal_to_words(*d, NUMBER_WORDS, "komma", spell_digits_text);
}

}  // namespace wordshaper::tn::de::decimal
