#include "textnorm/tn/es/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace wordshaper::tn::es::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d =
        parse_decimal_text(text, ".,", {"billones", "billon", "mil millones", "millones", "millon", "mil"});
    if (!d) return std::nullopt;
    std::string out = d->minus ? "menos " : "";
    out += number_to_words(d->integer) + " coma " + spell_digits_text(d->fraction);
    if (!d->suffix.empty()) out.append(" ").append(d->suffix);
    return out;
}

}  // namespace wordshaper::tn::es::decimal
