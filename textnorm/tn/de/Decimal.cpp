#include "textnorm/tn/de/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(text, ",",
                                      {"billiarden", "billiarde", "billionen", "billion", "milliarden",
                                       "milliarde", "millionen", "million", "tausend"});
    if (!d) return std::nullopt;
    std::string out = d->minus ? "minus " : "";
    out += number_to_words(d->integer) + " komma " + spell_digits_text(d->fraction);
    if (!d->suffix.empty()) out.append(" ").append(d->suffix);
    return out;
}

}  // namespace wordshaper::tn::de::decimal
