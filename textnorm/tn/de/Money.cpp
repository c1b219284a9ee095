/*
 * Gives the German money tagger its language record. It holds the currency suffixes and prefixes
 * derived at compile time from four currencies, scale words and separators, the German number
 * readers, and an amount speaker that names major and minor units joined by "und".
 */
#include "textnorm/tn/de/Money.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::money {

namespace {

// The dollar, the euro, the pound and the yen.
constexpr SignedCurrencies CURRENCIES = {{"dollar", "dollar", "cent", "cent"},
                                         {"euro", "euro", "cent", "cent"},
                                         {"pfund", "pfund", "penny", "pence"},
                                         {"yen", "yen", "sen", "sen"}};
constexpr auto SUFFIXES = currency_suffixes(CURRENCIES);
constexpr auto PREFIXES = currency_prefixes(CURRENCIES);
// Each plural form comes before its singular, as in "billiarden" before "billiarde".
constexpr std::array<std::string_view, 9> SCALE_WORDS = {"billiarden", "billiarde",  "billionen",
                                                         "billion",    "milliarden", "milliarde",
                                                         "millionen",  "million",    "tausend"};

std::string format_currency(std::int64_t major, std::int64_t minor, const CurrencyInfo& c) {
    // A major count of one is spoken "ein" rather than "eins". The minor count always uses the
    // plain cardinal.
    const std::string majorPart =
        counted_unit(major == 1 ? "ein" : number_to_words(major), major, c.one, c.other);
    const std::string minorPart = counted_unit(number_to_words(minor), minor, c.minor_one, c.minor_other);
    return combine_units(major, minor, majorPart, minorPart, "null", c, "und");
}

}  // namespace

// Suffixes, prefixes, scale words, separators, point word, scale link, number reader, digit
// speller, values spoken, amount words.
const MoneyLanguage LANGUAGE = {SUFFIXES, PREFIXES,        SCALE_WORDS,       ",.",    "komma",
                                "",       number_to_words, spell_digits_text, nullptr, format_currency};

}  // namespace wordshaper::tn::de::money
