/*
 * Sets up the Japanese money tagger. It has one suffix sign for yen and four prefix signs for yen,
 * dollar, euro and pound, plus the scale words oku and man. format_currency speaks an amount in
 * its currency; amounts outside the reading range are not read.
 */
#include "textnorm/tn/ja/Money.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/ja/Numbers.hpp"

namespace wordshaper::tn::ja::money {

namespace {

constexpr CurrencyInfo YEN = {"en", "en", "", ""};
constexpr CurrencyInfo DOLLAR = {"doru", "doru", "sento", "sento"};
constexpr CurrencyInfo EURO = {"yuuro", "yuuro", "sento", "sento"};
constexpr CurrencyInfo POUND = {"pondo", "pondo", "pensu", "pensu"};
constexpr std::array<CurrencySign, 1> SUFFIXES = {{{"\xE5\x86\x86", &YEN}}};
constexpr std::array<CurrencySign, 4> PREFIXES = {
    {{"\xC2\xA5", &YEN}, {"$", &DOLLAR}, {"\xE2\x82\xAC", &EURO}, {"\xC2\xA3", &POUND}}};
constexpr std::array<std::string_view, 2> SCALE_WORDS = {"oku", "man"};

std::string format_currency(std::int64_t major, std::int64_t minor, const CurrencyInfo& c) {
    const std::string majorPart = number_to_words(major) + " " + std::string(c.one);
    // Yen has no minor unit, so only the whole-unit words are spoken and any minor value is
    // dropped. A zero amount reads "zero en".
    if (c.minor_one.empty()) return major == 0 ? "zero " + std::string(c.one) : majorPart;
    const std::string minorPart = number_to_words(minor) + " " + std::string(c.minor_one);
    // Currencies with a minor unit hand both spoken parts and the raw values to combine_units,
    // with "zero" as the zero word and an empty joiner.
    return combine_units(major, minor, majorPart, minorPart, "zero", c, "");
}

}  // namespace

// Suffixes, prefixes, scale words, separators, point word, scale link, number reader, digit
// speller, values spoken, amount words.
const MoneyLanguage LANGUAGE = {
    SUFFIXES,        PREFIXES,          SCALE_WORDS,      ".,",           "ten", "",
    number_to_words, spell_digits_text, in_reading_range, format_currency};

}  // namespace wordshaper::tn::ja::money
