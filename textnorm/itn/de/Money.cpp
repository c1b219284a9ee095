/*
 * Turns a German spoken money expression into its written form with the currency symbol in front,
 * such as "fünf euro" to "€5". parse rejects text with no currency or sub-unit marker, lower-cases
 * and trims it, and hands the same string to six readers in a fixed order, keeping the first
 * result. The readers share constant tables: the currency rows, their spoken names, the scale
 * words and the digit words read after "komma". Amounts go through the cardinal reader, and a
 * reader gives no result once a name has matched but its amount does not read.
 */
#include "textnorm/itn/de/Money.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::de::money {

namespace {

using cardinal::words_to_number;
using spaced::pad2;
using spaced::stripSuffix;

// One currency: its spoken names, the symbol written before the amount, and the two words for its
// minor unit.
struct Currency {
    std::array<std::string_view, 2> names;  // an empty second name is unused
    std::string_view symbol;
    std::array<std::string_view, 2> subUnits;
};

// Row order matters: amountAndSubUnit tries rows in this order, so "cent", which two rows share,
// is tried with the dollar names before the euro names.
constexpr std::array<Currency, 3> CURRENCIES = {{
    {{"dollar", "dollars"}, "$", {"cent", "cents"}},
    {{"euro", "euros"}, "€", {"cent", "cents"}},
    {{"pfund", ""}, "£", {"pence", "penny"}},
}};

// Every currency name in table order, with its row.
struct Name {
    std::string_view name;
    const Currency* row;
};
// Readers walk this list in order and commit to the first name that matches, so a later name is
// never tried after an earlier one matched and its amount failed to read.
constexpr std::array<Name, 5> NAMES = {{{"dollar", &CURRENCIES[0]},
                                        {"dollars", &CURRENCIES[0]},
                                        {"euro", &CURRENCIES[1]},
                                        {"euros", &CURRENCIES[1]},
                                        {"pfund", &CURRENCIES[2]}}};

// A matched scale word is copied after the digits rather than multiplied out, so "drei millionen
// euro" gives "€3 millionen".
constexpr std::array<std::string_view, 6> SCALES = {"millionen", "million", "milliarden",
                                                    "milliarde", "billionen", "billion"};

// Digit words are read one by one after "komma"; both "eins" and "ein" give 1.
constexpr std::array<std::pair<std::string_view, char>, 11> DIGITS = {{
    {"null", '0'}, {"eins", '1'}, {"ein", '1'}, {"zwei", '2'}, {"drei", '3'}, {"vier", '4'},
    {"fünf", '5'}, {"sechs", '6'}, {"sieben", '7'}, {"acht", '8'}, {"neun", '9'}}};

// A minor amount written after the comma: a whole number 1..99.
std::optional<__int128> readCents(std::string_view text) {
    const auto cents = words_to_number(text);
    // A reading above 99 gives none, so the callers fail on a minor amount such as "hundert".
    if (!cents || *cents > 99) return std::nullopt;
    return cents;
}

std::string withSymbol(const Currency& row, std::string_view amount) {
    return std::string(row.symbol) + std::string(amount);
}

// "zwei komma fünf" -> "2,5"; none when either side does not read.
std::optional<std::string> spokenDecimal(std::string_view amount) {
    // Callers pass only text that holds "komma"; the word is five letters long, which is why the
    // fraction starts at komma + 5.
    const std::size_t komma = amount.find("komma");
    const auto whole = words_to_number(trim(amount.substr(0, komma)));
    // The fraction is read digit by digit, so its zeros stay: "fünf komma fünf null" gives "5,50".
    const auto digits = parse_decimal_digits(trim(amount.substr(komma + 5)));
    if (!whole || !digits) return std::nullopt;
    return writeDigits(*whole) + "," + *digits;
}

// Form 1: "drei millionen euro", "zwei komma fünf milliarden dollar".
std::optional<std::string> scaledAmount(std::string_view t) {
    for (const Name& name : NAMES) {
        std::string_view x;
        if (!stripSuffix(t, name.name, x)) continue;
        for (const std::string_view scale : SCALES) {
            std::string_view amount;
            if (!stripSuffix(x, scale, amount)) continue;
            // "zwei komma fünf milliarden dollar" strips "dollar" and then "milliarden", leaves
            // "zwei komma fünf" and gives "$2,5 milliarden".
            if (amount.find("komma") != std::string_view::npos) {
                const auto decimal = spokenDecimal(amount);
                if (!decimal) return std::nullopt;
                return withSymbol(*name.row, *decimal + " " + std::string(scale));
            }
            const auto value = words_to_number(amount);
            if (!value) return std::nullopt;
            return withSymbol(*name.row, writeDigits(*value) + " " + std::string(scale));
        }
    }
    return std::nullopt;
}

// Form 2: "fünf komma fünf null euro".
std::optional<std::string> decimalAmount(std::string_view t) {
    if (t.find("komma") == std::string_view::npos) return std::nullopt;
    for (const Name& name : NAMES) {
        std::string_view x;
        if (!stripSuffix(t, name.name, x)) continue;
        if (x.find("komma") == std::string_view::npos) return std::nullopt;
        const auto decimal = spokenDecimal(x);
        if (!decimal) return std::nullopt;
        return withSymbol(*name.row, *decimal);
    }
    return std::nullopt;
}

// Form 3: "fünf euro und fünfzig cent", "fünf euro fünfzig cent".
std::optional<std::string> amountAndSubUnit(std::string_view t) {
    for (const Currency& row : CURRENCIES) {
        for (const std::string_view sub : row.subUnits) {
            std::string_view r;
            if (!stripSuffix(t, sub, r)) continue;
            // The last " und " splits off the minor amount, so any earlier " und " stays in the
            // major amount's text.
            const std::size_t und = r.rfind(" und ");
            if (und != std::string_view::npos) {
                const auto cents = words_to_number(trim(r.substr(und + 5)));
                // An unreadable minor amount ends the whole form without trying the other rows.
                if (!cents) return std::nullopt;
                const std::string_view before = trim(r.substr(0, und));
                bool named = false;
                for (const std::string_view name : row.names) {
                    std::string_view amountText;
                    if (name.empty() || !stripSuffix(before, name, amountText)) continue;
                    named = true;
                    const auto amount = words_to_number(amountText);
                    if (!amount) return std::nullopt;
                    // Up to 99, the minor amount becomes two digits after a comma, so "fünf euro
                    // und fünf cent" gives "€5,05"; a minor amount of 150 gives "€5 und 150 cent".
                    if (*cents <= 99) return withSymbol(row, writeDigits(*amount) + "," + pad2(static_cast<std::int64_t>(*cents)));
                    return withSymbol(row, writeDigits(*amount) + " und " + writeDigits(*cents) + " " + std::string(sub));
                }
                // When no name of this row came before " und " and the minor amount is 100 or
                // more, the scan below is skipped and the next sub-unit is tried.
                if (!named && *cents >= 100) continue;
            }
            // Without " und ", the name stands between the amounts: "fünf euro fünfzig cent"
            // leaves r "fünf euro fünfzig", finds "euro " and gives "€5,50".
            for (const std::string_view name : row.names) {
                if (name.empty()) continue;
                const std::size_t at = r.find(std::string(name) + " ");
                if (at == std::string_view::npos) continue;
                const auto amount = words_to_number(trim(r.substr(0, at)));
                const auto cents = readCents(trim(r.substr(at + name.size() + 1)));
                if (!amount || !cents) return std::nullopt;
                return withSymbol(row, writeDigits(*amount) + "," + pad2(static_cast<std::int64_t>(*cents)));
            }
        }
    }
    return std::nullopt;
}

// Form 4: "fünf euro fünfzig".
std::optional<std::string> nameBetweenNumbers(std::string_view t) {
    for (const Name& name : NAMES) {
        // The spaces on both sides stop "dollar" from matching inside "dollars" and make the name
        // a whole word between the two amounts.
        const std::string spacedName = " " + std::string(name.name) + " ";
        const std::size_t at = t.find(spacedName);
        if (at == std::string_view::npos) continue;
        const auto amount = words_to_number(t.substr(0, at));
        const auto cents = readCents(t.substr(at + spacedName.size()));
        if (!amount || !cents) return std::nullopt;
        return withSymbol(*name.row, writeDigits(*amount) + "," + pad2(static_cast<std::int64_t>(*cents)));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_decimal_digits(std::string_view text) {
    const auto words = splitWords(text);
    // An empty span gives none rather than an empty digit string.
    if (words.empty()) return std::nullopt;
    return digitsOfWords(DIGITS, words);
}

std::optional<std::string> parse_simple_money(std::string_view text) {
    for (const Name& name : NAMES) {
        std::string_view amount;
        if (!stripSuffix(text, name.name, amount) || amount.empty()) continue;
        const auto value = words_to_number(amount);
        if (!value) return std::nullopt;
        return withSymbol(*name.row, writeDigits(*value));
    }
    return std::nullopt;
}

std::optional<std::string> parse_cents_only(std::string_view text) {
    // Text shorter than "cent", the shortest sub-unit word, cannot match.
    if (text.size() < 4) return std::nullopt;
    for (const std::string_view sub : {"cent", "cents", "pence", "penny"}) {
        std::string_view number;
        if (!stripSuffix(text, sub, number) || number.empty()) continue;
        const auto value = words_to_number(number);
        if (!value) return std::nullopt;
        // From 100 up, no symbol is written: a value of 150 with "cent" gives "150 cent".
        if (*value >= 100) return writeDigits(*value) + " " + std::string(sub);
        // Below 100, the first letter picks the currency, so "cent" and "cents" become euro and
        // "pence" and "penny" become pound; "fünf cent" gives "€0,05".
        return std::string(sub[0] == 'c' ? "€0," : "£0,") + pad2(static_cast<std::int64_t>(*value));
    }
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view text) {
    // Every form ends with, or holds, a currency or sub-unit word.
    static const MarkerSet markers{"dollar", "euro", "pfund", "cent", "pence", "penny"};
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    // A single word cannot hold both an amount and a currency word, so it is refused before any
    // reader runs.
    if (t.find(' ') == std::string::npos) return std::nullopt;
    // Each reader that returns none passes the text on, and the first result is final, so the
    // scaled and decimal forms are tried before the plain "amount name" form.
    for (const auto form : {scaledAmount, decimalAmount, amountAndSubUnit, nameBetweenNumbers,
                            parse_simple_money, parse_cents_only})
        if (auto out = form(t)) return out;
    return std::nullopt;
}

}  // namespace wordshaper::itn::de::money
