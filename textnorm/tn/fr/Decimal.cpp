#include "textnorm/tn/fr/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(
        text, ".,", {"billiard", "billion", "milliard", "milliards", "million", "millions", "mille"});
    if (!d) return std::nullopt;
    std::string out = d->minus ? "moins " : "";
    out += number_to_words(d->integer) + " virgule " + spell_digits_text(d->fraction);
    if (!d->suffix.empty()) out.append(" ").append(d->suffix);
    return out;
}

}  // namespace wordshaper::tn::fr::decimal
