/*
 * Reads German spoken decimals, and large numbers with a scale word, into written form. A text
 * containing "komma" becomes an optional sign, the whole part in digits, a comma and the fraction
 * digits from money::parse_decimal_digits, with any trailing scale word kept. A text without it
 * must be a number followed by one of the larger scale words.
 */
#include "textnorm/itn/de/Decimal.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/de/Money.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::de::decimal {

namespace {

// Scale words allowed after the fraction digits; "tausend" is accepted here but not after a whole
// number.
constexpr std::array<std::string_view, 11> AFTER_DECIMAL = {
    "millionen", "million",    "milliarden", "milliarde",  "billionen", "billion",
    "billiarden", "billiarde", "trillionen", "trillion",   "tausend"};
constexpr std::array<std::string_view, 6> AFTER_WHOLE = {"millionen", "million",   "milliarden",
                                                         "milliarde", "billionen", "billion"};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    static const MarkerSet markers{"komma", "million", "milliard", "billion"};
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    const std::size_t komma = t.find("komma");
    if (komma != std::string::npos) {
        std::string_view rest = t;
        std::string sign;
        // A leading "minus " becomes "-" in front of all the digits.
        if (rest.size() >= 6 && rest.starts_with("minus ")) {
            rest.remove_prefix(6);
            sign = "-";
        }
        // "komma" is searched again in rest because dropping the sign moved it; 5 is its length.
        const std::size_t split = rest.find("komma");
        const std::string_view whole = trim(rest.substr(0, split));
        std::string_view fraction = trim(rest.substr(split + 5));
        std::string wholeDigits = "0";
        // An empty or "null" whole part is written as 0, since words_to_number has no result for
        // zero: "komma fünf" starts with "0,".
        if (!whole.empty() && whole != "null") {
            const auto value = cardinal::words_to_number(whole);
            if (!value) return std::nullopt;
            wholeDigits = writeDigits(*value);
        }
        std::optional<std::string_view> scale;
        // The first scale word that ends the fraction is set aside and written after the digits.
        for (const std::string_view s : AFTER_DECIMAL) {
            std::string_view front;
            if (spaced::stripSuffix(fraction, s, front)) {
                scale = s;
                fraction = front;
                break;
            }
        }
        const auto digits = money::parse_decimal_digits(fraction);
        if (!digits) return std::nullopt;
        std::string out = sign + wholeDigits + "," + *digits;
        if (scale) out += " " + std::string(*scale);
        return out;
    }
    // Without "komma" the text must end with a scale word, and the shortest of them, "million",
    // has seven letters.
    if (t.size() < 7) return std::nullopt;
    for (const std::string_view s : AFTER_WHOLE) {
        std::string_view number;
        // An empty number, as in a lone "million", is skipped. For example, "zwei millionen" gives
        // "2 millionen".
        if (!spaced::stripSuffix(t, s, number) || number.empty()) continue;
        const auto value = cardinal::words_to_number(number);
        if (!value) return std::nullopt;
        return writeDigits(*value) + " " + std::string(s);
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::de::decimal
