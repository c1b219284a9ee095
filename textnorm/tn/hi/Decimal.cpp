#include "textnorm/tn/hi/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(text, ".", {"crore", "lakh", "hazaar"});
    if (!d) return std::nullopt;
    std::string out = d->minus ? "rhin " : "";
    out += number_to_words(d->integer) + " dashmlav " + spell_digits_text(d->fraction);
    if (!d->suffix.empty()) out.append(" ").append(d->suffix);
    return out;
}

}  // namespace wordshaper::tn::hi::decimal
