#pragma once

// The money taggers of German, Spanish, French, Hindi, Japanese and Chinese share one reading:
// a currency sign before the amount (or a suffix sign after it), an amount of amount characters
// (ASCII digits, ' ', ',', '.') or a number followed by a scale word. Each language brings its
// tables and its way of saying the amount.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "textnorm/tn/Tagger.hpp"

namespace wordshaper::tn {

/// One currency in one language: the major unit's names for a count of one and for other
/// counts, the minor unit's names likewise (empty when there is none), and whether the major
/// unit takes the feminine word for one. Japanese keeps one name per unit (one == other);
/// Chinese keeps the unit's name in `one` and, for the yuan only, the tenths and hundredths in
/// `minor_one` and `minor_other`.
struct CurrencyInfo {
    std::string_view one;
    std::string_view other;
    std::string_view minor_one;
    std::string_view minor_other;
    bool feminine = false;
};

/// A sign or code selecting a currency; `skip_dot`: a '.' right after the sign belongs to it
/// ("Rs.").
struct CurrencySign {
    std::string_view sign;
    const CurrencyInfo* currency;
    bool skip_dot = false;
};

/// The dollar, the euro, the pound and the yen of a language that writes them with their usual
/// signs: "$", U+20AC, U+00A3 and U+00A5 before the amount, U+20AC or "EUR" after it.
struct SignedCurrencies {
    CurrencyInfo dollar;
    CurrencyInfo euro;
    CurrencyInfo pound;
    CurrencyInfo yen;
};

/// The signs before an amount of `SignedCurrencies`.
constexpr std::array<CurrencySign, 4> currency_prefixes(const SignedCurrencies& c) {
    return {{{"$", &c.dollar}, {"\xE2\x82\xAC", &c.euro}, {"\xC2\xA3", &c.pound}, {"\xC2\xA5", &c.yen}}};
}
/// The signs after an amount of `SignedCurrencies`.
constexpr std::array<CurrencySign, 2> currency_suffixes(const SignedCurrencies& c) {
    return {{{"\xE2\x82\xAC", &c.euro}, {"EUR", &c.euro}}};
}

/// A written amount: whole units and hundredths (the hundredths may be negative, from "1,-5").
struct AmountValue {
    std::int64_t major = 0;
    std::int64_t minor = 0;
};

/// Reads an amount text whose decimal separator is one of `separators` (",." or "."). With both
/// ',' and '.' the last one written is the decimal separator and the others group; a separator
/// written more than once groups; a single one followed by exactly three digits groups (no
/// currency here has thousandths). Major: the digits before the decimal separator (none read 0
/// when there is a separator). Minor: the first two characters of the trimmed fraction (one
/// digit d reads 10·d; "dd", "+d", "-d"); anything else, or no digit at all, gives none.
std::optional<AmountValue> read_amount(std::string_view text, std::string_view separators);
/// The decimal separator's offset in an amount text under the rule above; npos when none.
std::size_t amount_separator(std::string_view text, std::string_view separators);

struct MoneyLanguage {
    std::span<const CurrencySign> suffixes;  // tried on texts of 3 bytes or more
    std::span<const CurrencySign> prefixes;
    std::span<const std::string_view> scale_words;
    std::string_view separators;  // decimal separators by priority in the scaled reading
    std::string_view point_word;  // "komma", "coma", ...
    std::string_view scale_link;  // "" or "de": between the scale word and the currency name
    std::string (*number_to_words)(std::int64_t);
    std::string (*spell_digits)(std::string_view);
    /// The values the language's reader speaks; none: every value.
    bool (*in_range)(std::int64_t) = nullptr;
    /// The words of an amount of whole units and hundredths in a currency; never fails.
    std::string (*format_currency)(std::int64_t major, std::int64_t minor,
                                   const CurrencyInfo& currency) = nullptr;
    /// The language's own reading of an amount text in a currency; none: the shared one
    /// (`parse_amount`).
    std::optional<std::string> (*amount_reading)(std::string_view, const CurrencyInfo&) = nullptr;
};

/// An amount text of amount characters in a known currency, spoken; none when it does not read.
/// The shared reading: `read_amount` with the language's separators, a whole part the language
/// speaks, said by its `format_currency`.
std::optional<std::string> parse_amount(std::string_view text, const CurrencyInfo& currency,
                                        const MoneyLanguage& language);

/// "<count words> <name>": the unit's name for a count of one (`one`) or for any other count.
std::string counted_unit(const std::string& count_words, std::int64_t count, std::string_view one,
                         std::string_view other);

/// The cases the languages share: both amounts 0 give "<zero word> <major name for other
/// counts>", one amount 0 gives the other's part, both give "<major part> [join] <minor part>".
std::string combine_units(std::int64_t major, std::int64_t minor, const std::string& major_part,
                          const std::string& minor_part, std::string_view zero_word,
                          const CurrencyInfo& currency, std::string_view join);

/// The whole tagger: suffix form (when the language has one), then the prefix form with its
/// scale and plain forms.
std::optional<std::string> parse_money(std::string_view text, const MoneyLanguage& language);
/// The prefix form only (symbol, then a scaled or a plain amount); none when no sign starts it.
std::optional<std::string> parse_money_prefix(std::string_view trimmed, const MoneyLanguage& language);

/// The money tagger of the language whose words and rules are `Language`.
template <const MoneyLanguage& Language>
inline constexpr Tagger moneyTagger = taggerWith<MoneyLanguage, parse_money, Language>;

}  // namespace wordshaper::tn
