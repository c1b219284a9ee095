/*
 * Spanish money. Four currencies with their minor units give compile-time prefix and suffix
 * tables. format_currency builds the amount words, and apocope_uno shortens a final "uno".
 * LANGUAGE bundles all of this for the shared money tagger.
 */
#include "textnorm/tn/es/Money.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace wordshaper::tn::es::money {

namespace {

// The dollar, the euro, the pound and the yen.
constexpr SignedCurrencies CURRENCIES = {{"dolar", "dolares", "centavo", "centavos"},
                                         {"euro", "euros", "centimo", "centimos"},
                                         {"libra", "libras", "penique", "peniques", true},
                                         {"yen", "yenes", "sen", "sen"}};
constexpr auto SUFFIXES = currency_suffixes(CURRENCIES);
constexpr auto PREFIXES = currency_prefixes(CURRENCIES);
constexpr std::array<std::string_view, 6> SCALE_WORDS = {"billones", "billon", "mil millones",
                                                         "millones", "millon", "mil"};

std::string format_currency(std::int64_t major, std::int64_t minor, const CurrencyInfo& c) {
    std::string majorPart;
    // The libra row sets feminine. Exactly one gives "una libra". Other feminine counts skip
    // apocope, so 21 keeps "veintiuno".
    if (major == 1 && c.feminine) {
        majorPart = "una " + std::string(c.one);
    } else {
        const std::string words = number_to_words(major);
        majorPart = counted_unit(c.feminine ? words : apocope_uno(words), major, c.one, c.other);
    }
    // Minor units are apocopated for every currency, including the libra's peniques.
    const std::string minorPart =
        counted_unit(apocope_uno(number_to_words(minor)), minor, c.minor_one, c.minor_other);
    return combine_units(major, minor, majorPart, minorPart, "cero", c, "con");
}

}  // namespace

// Suffixes, prefixes, scale words, separators, point word, scale link, number reader, digit
// speller, values spoken, amount words.
const MoneyLanguage LANGUAGE = {SUFFIXES, PREFIXES,        SCALE_WORDS,       ",.",    "coma",
                                "de",     number_to_words, spell_digits_text, nullptr, format_currency};

std::string apocope_uno(std::string_view words) {
    std::string out(words);
    // "uno" becomes "un", "veintiuno" becomes "veintiun" because an 'i' precedes it, and "treinta
    // y uno" becomes "treinta y un" because a space precedes it.
    if (out == "uno") return "un";
    if (out.size() > 3 && out.compare(out.size() - 3, 3, "uno") == 0) {
        const char before = out[out.size() - 4];
        if (before == ' ' || before == 'i') out.pop_back();
    }
    return out;
}

}  // namespace wordshaper::tn::es::money
