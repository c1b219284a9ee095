/*
 * Speaks French money amounts: CURRENCIES names the major and minor units of four currencies,
 * currency_suffixes and currency_prefixes derive the sign tables from it at compile time, and
 * LANGUAGE gathers these, the scale words and format_currency into one MoneyLanguage.
 */
#include "textnorm/tn/fr/Money.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::money {

namespace {

// The dollar, the euro, the pound and the yen.
constexpr SignedCurrencies CURRENCIES = {{"dollar", "dollars", "cent", "cents"},
                                         {"euro", "euros", "centime", "centimes"},
                                         {"livre", "livres", "penny", "pence", true},
                                         {"yen", "yens", "sen", "sen"}};
constexpr auto SUFFIXES = currency_suffixes(CURRENCIES);
constexpr auto PREFIXES = currency_prefixes(CURRENCIES);
// Plural forms are listed before their singulars, as milliards before milliard and millions before
// million.
constexpr std::array<std::string_view, 7> SCALE_WORDS = {"billiard", "billion", "milliards", "milliard",
                                                         "millions", "million", "mille"};

std::string format_currency(std::int64_t major, std::int64_t minor, const CurrencyInfo& c) {
    // A currency whose feminine flag is set, the pound row with its extra true, speaks one major
    // unit as "une"; every other count comes from number_to_words.
    const std::string count = major == 1 ? (c.feminine ? "une" : number_to_words(1)) : number_to_words(major);
    const std::string majorPart = counted_unit(count, major, c.one, c.other);
    const std::string minorPart = counted_unit(number_to_words(minor), minor, c.minor_one, c.minor_other);
    return combine_units(major, minor, majorPart, minorPart, "zero", c, "et");
}

}  // namespace

// Suffixes, prefixes, scale words, separators, point word, scale link, number reader, digit
// speller, values spoken, amount words.
const MoneyLanguage LANGUAGE = {SUFFIXES, PREFIXES,        SCALE_WORDS,       ",.",    "virgule",
                                "de",     number_to_words, spell_digits_text, nullptr, format_currency};

}  // namespace wordshaper::tn::fr::money
