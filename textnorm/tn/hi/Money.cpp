/*
 * Speaks Hindi money amounts: five CurrencyInfo rows give major and minor names, SUFFIXES and
 * PREFIXES map written signs to them, and LANGUAGE gathers these with the Hindi scale words and
 * format_currency into one MoneyLanguage.
 */
#include "textnorm/tn/hi/Money.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::money {

namespace {

constexpr CurrencyInfo RUPEE = {"rupaya", "rupaye", "paisa", "paise"};
constexpr CurrencyInfo DOLLAR = {"dollar", "dollar", "cent", "cents"};
constexpr CurrencyInfo EURO = {"euro", "euro", "cent", "cents"};
constexpr CurrencyInfo POUND = {"pound", "pound", "penny", "pence"};
constexpr CurrencyInfo YEN = {"yen", "yen", "sen", "sen"};
constexpr std::string_view RUPEE_SIGN = "\xE2\x82\xB9";
// The rupee can follow the amount as RUPEE_SIGN or "INR", and the euro as its byte-escaped sign or
// "EUR"; the dollar, pound and yen are read only from prefixes.
constexpr std::array<CurrencySign, 4> SUFFIXES = {
    {{RUPEE_SIGN, &RUPEE}, {"INR", &RUPEE}, {"\xE2\x82\xAC", &EURO}, {"EUR", &EURO}}};
constexpr std::array<CurrencySign, 6> PREFIXES = {{{RUPEE_SIGN, &RUPEE},
                                                   {"Rs", &RUPEE, true},
                                                   {"$", &DOLLAR},
                                                   {"\xE2\x82\xAC", &EURO},
                                                   {"\xC2\xA3", &POUND},
                                                   {"\xC2\xA5", &YEN}}};
constexpr std::array<std::string_view, 3> SCALE_WORDS = {"crore", "lakh", "hazaar"};

// No gender case here: the count of both parts always comes from number_to_words, and "shunya" and
// "aur" are passed to combine_units.
std::string format_currency(std::int64_t major, std::int64_t minor, const CurrencyInfo& c) {
    const std::string majorPart = counted_unit(number_to_words(major), major, c.one, c.other);
    const std::string minorPart = counted_unit(number_to_words(minor), minor, c.minor_one, c.minor_other);
    return combine_units(major, minor, majorPart, minorPart, "shunya", c, "aur");
}

}  // namespace

// Suffixes, prefixes, scale words, separators, point word, scale link, number reader, digit
// speller, values spoken, amount words. ',' only groups in Hindi amounts (1,00,000); '.' is the one
// decimal separator.
const MoneyLanguage LANGUAGE = {SUFFIXES, PREFIXES,        SCALE_WORDS,       ".",     "dashmlav",
                                "",       number_to_words, spell_digits_text, nullptr, format_currency};

}  // namespace wordshaper::tn::hi::money
