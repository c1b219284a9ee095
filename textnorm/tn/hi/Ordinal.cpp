/*
 * Reads a written Hindi ordinal. The text is a digit run that ends either in the Hindi suffix
 * "vaan" or "veen" or in an English "th", "st", "nd" or "rd". The values 1 to 10 take fixed words
 * from a table, and larger values take their cardinal words with "vaan" joined on.
 */
#include "textnorm/tn/hi/Ordinal.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::ordinal {

namespace {

// Indexed by value minus one, so ORDINALS[0] is the word of 1 and ORDINALS[9] the word of 10.
constexpr std::array<std::string_view, 10> ORDINALS = {"pehla",      "doosra",     "teesra",   "chautha",
                                                       "paanchvaan", "chhathvaan", "saatvaan", "aathvaan",
                                                       "nauvaan",    "dasvaan"};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    std::string_view digits;
    if (t.ends_with("vaan") || t.ends_with("veen")) {
        // A bare "vaan" or "veen" with no digits in front is no ordinal.
        if (t.size() <= 4) return std::nullopt;
        digits = t.substr(0, t.size() - 4);
    } else if (t.size() > 2 &&
               (t.ends_with("th") || t.ends_with("st") || t.ends_with("nd") || t.ends_with("rd"))) {
        digits = t.substr(0, t.size() - 2);
    } else {
        return std::nullopt;
    }
    const auto value = read_digits_i64(digits);
    if (!value || *value == 0) return std::nullopt;
    // For example, "3rd" gives digits "3", value 3 and ORDINALS[2], "teesra". "12th" skips the
    // table and gives number_to_words(12) with "vaan" appended, with no space.
    if (*value <= 10) return std::string(ORDINALS[static_cast<std::size_t>(*value - 1)]);
    return number_to_words(*value) + "vaan";
}

}  // namespace wordshaper::tn::hi::ordinal
