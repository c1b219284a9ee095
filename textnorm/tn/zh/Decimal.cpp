#include "textnorm/tn/zh/Decimal.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::decimal {

std::optional<std::string> parse(std::string_view text) {
    const auto d = parse_decimal_text(text, ".", {"yi", "wan"});
    if (!d) return std::nullopt;
    std::string out = d->minus ? "fu " : "";
    out += number_to_words(d->integer) + " dian " + spell_digits_text(d->fraction);
    if (!d->suffix.empty()) out.append(" ").append(d->suffix);
    return out;
}

}  // namespace wordshaper::tn::zh::decimal
