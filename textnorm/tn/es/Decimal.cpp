/*
 * Reads Spanish decimals. The shared parser takes ".," as its separator characters and the listed
 * scale words, and the result is spoken with "coma" and spell_digits_text for the digits.
 */
#include "textnorm/tn/es/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace wordshaper::tn::es::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d =
        parse_decimal_text(text, ".,", {"billones", "billon", "mil millones", "millones", "millon", "mil"});
    if (!d) return std::nullopt;
    return decimal_to_words(*d, NUMBER_WORDS, "coma", spell_digits_text);
}

}  // namespace wordshaper::tn::es::decimal
