/*
 * Reads a Japanese decimal number. Trimmed texts of three or more characters may also end in the
 * scale words oku or man. An integer part outside the reading range gives no result.
 */
#include "textnorm/tn/ja/Decimal.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/ja/Numbers.hpp"

namespace wordshaper::tn::ja::decimal {

std::optional<std::string> parse(std::string_view text) {
    const bool scaled = trim(text).size() >= 3;
    const auto d =
        scaled ? parse_decimal_text(text, ".,", {"oku", "man"}) : parse_decimal_text(text, ".,", {});
    if (!d || !in_reading_range(d->integer)) return std::nullopt;
    return decimal_to_words(*d, NUMBER_WORDS, "ten", spell_digits_text);
}

}  // namespace wordshaper::tn::ja::decimal
