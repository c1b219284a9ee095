/*
 * Reads Spanish ordinal abbreviations such as "1.o", "3.er", "2a" and "5.as". The suffix gives the
 * gender and the rest is read as digits. Values 1 to 20 come from the gendered table. Above 20 the
 * plain cardinal words are returned, with no gender.
 */
#include "textnorm/tn/es/Ordinal.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace wordshaper::tn::es::ordinal {

namespace {

struct Gendered {
    std::string_view masculine;
    std::string_view feminine;
};
constexpr std::array<Gendered, 20> ORDINALS = {{
    {"primero", "primera"},
    {"segundo", "segunda"},
    {"tercero", "tercera"},
    {"cuarto", "cuarta"},
    {"quinto", "quinta"},
    {"sexto", "sexta"},
    {"septimo", "septima"},
    {"octavo", "octava"},
    {"noveno", "novena"},
    {"decimo", "decima"},
    {"undecimo", "undecima"},
    {"duodecimo", "duodecima"},
    {"decimotercero", "decimotercera"},
    {"decimocuarto", "decimocuarta"},
    {"decimoquinto", "decimoquinta"},
    {"decimosexto", "decimosexta"},
    {"decimoseptimo", "decimoseptima"},
    {"decimoctavo", "decimoctava"},
    {"decimonoveno", "decimonovena"},
    {"vigesimo", "vigesima"},
}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    // At least one digit and one suffix letter are needed.
    if (t.size() < 2) return std::nullopt;
    bool feminine = false;
    std::string_view digits;
    const auto before = [&](std::size_t n) { return t.substr(0, t.size() - n); };
    // Dotted suffixes are tried first and leave the digit check to read_digits_i64. Undotted ones
    // need an all-digit prefix here. ".er" is masculine. A plural suffix reads like the singular:
    // "2.as" gives "segunda".
    if (t.ends_with(".a")) {
        feminine = true;
        digits = before(2);
    } else if (t.ends_with(".as")) {
        feminine = true;
        digits = before(3);
    } else if (t.ends_with(".o")) {
        digits = before(2);
    } else if (t.ends_with(".os") || t.ends_with(".er")) {
        digits = before(3);
    } else if ((t.ends_with("er") || t.ends_with("os") || t.ends_with("as")) && all_digits(before(2))) {
        feminine = t.ends_with("as");
        digits = before(2);
    } else if ((t.back() == 'a' || t.back() == 'o') && all_digits(before(1))) {
        feminine = t.back() == 'a';
        digits = before(1);
    } else {
        return std::nullopt;
    }
    const auto value = read_digits_i64(digits);
    // Zero has no ordinal.
    if (!value || *value == 0) return std::nullopt;
    if (*value <= 20) {
        // The index is value - 1: 3 gives "tercero" or "tercera".
        const Gendered& w = ORDINALS[static_cast<std::size_t>(*value - 1)];
        return std::string(feminine ? w.feminine : w.masculine);
    }
    // "21.o" gives the cardinal "veintiuno".
    return number_to_words(*value);
}

}  // namespace wordshaper::tn::es::ordinal
