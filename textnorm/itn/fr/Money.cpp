/*
 * Reads spoken French amounts of money. parse joins hyphenated scale words, then writes the amount
 * of a "N millions de ..." phrase and keeps the rest as spoken. Otherwise each currency row is
 * tried through currencyRow: its names accept "N euros et M centimes", "N euros M" and "N euros",
 * and its minor units alone accept "M centimes". Major amounts go through parse_money_number and
 * minor ones through minorAmount.
 */
#include "textnorm/itn/fr/Money.hpp"

#include <array>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"
#include "textnorm/itn/fr/Decimal.hpp"

namespace wordshaper::itn::fr::money {

namespace {

constexpr std::array<std::string_view, 10> SCALES = {
    "trillions", "trillion", "billiards", "billiard", "billions",
    "billion",   "milliards", "milliard", "millions", "million"};

struct Currency {
    std::array<std::string_view, 2> names;
    std::string_view symbol;
    std::array<std::string_view, 2> minorUnits;  // empty entries are unused
};

// Rows are tried in this order and the first that reads wins. A row with no minor unit still
// accepts the "et" and spaced forms, with a bare number after the name.
constexpr std::array<Currency, 6> CURRENCIES = {{
    {{"euros", "euro"}, "€", {"centimes", "centime"}},
    {{"dollars", "dollar"}, "$", {"", ""}},
    {{"livres", "livre"}, "£", {"pence", ""}},
    {{"francs suisses", "franc suisse"}, "CHF", {"centimes", "centime"}},
    {{"wons", "won"}, "₩", {"", ""}},
    {{"yens", "yen"}, "¥", {"", ""}},
}};

// A minor amount after the comma: a whole number 0..99, padded to two digits.
std::optional<std::string> minorAmount(std::string_view text) {
    const std::string_view t = trim(text);
    // The minor part is always two digits: "zéro" gives "00", "cinq" gives "05", and values past
    // 99 are refused.
    if (t == "zero" || t == "zéro") return std::string("00");
    const auto value = cardinal::words_to_number(t);
    if (!value || *value < 0 || *value > 99) return std::nullopt;
    return spaced::pad2(static_cast<std::int64_t>(*value));
}

std::string shape1(const std::string& major, const std::string& minor, const Currency& row) {
    return major + "," + minor + " " + std::string(row.symbol);
}

// Found ends the search. RowFails means a name matched but its amount did not read, which ends the
// row, minor-unit form included. Next tries the row's next name.
enum class Outcome { Found, RowFails, Next };

// One spoken name of a row: the "et" form, the spaced form and the name last.
Outcome tryName(std::string_view s, std::string_view name, const Currency& row, std::string& out) {
    const std::string withEt = " " + std::string(name) + " et ";
    if (const std::size_t p = s.find(withEt); p != std::string_view::npos) {
        const std::string_view rest = s.substr(p + withEt.size());
        std::string_view minorName;
        // For "trois euros et cinq centimes", the rest "cinq centimes" ends with "centimes", so
        // major "trois" and minor "cinq" give "3,05 €".
        for (const std::string_view m : row.minorUnits)
            if (!m.empty() && rest.ends_with(m)) {
                minorName = m;
                break;
            }
        if (!minorName.empty()) {
            const auto major = parse_money_number(s.substr(0, p));
            const auto minor = minorAmount(rest.substr(0, rest.size() - minorName.size()));
            if (!major || !minor) return Outcome::RowFails;
            out = shape1(*major, *minor, row);
            return Outcome::Found;
        }
        // With no minor unit word, the whole rest is the minor part: "trois euros et cinq" also
        // gives "3,05 €". A rest that does not read goes on to the forms below.
        if (const auto minor = minorAmount(rest)) {
            const auto major = parse_money_number(s.substr(0, p));
            if (!major) return Outcome::RowFails;
            out = shape1(*major, *minor, row);
            return Outcome::Found;
        }
    }
    const std::string spacedName = " " + std::string(name) + " ";
    // The spaced form "trois euros cinq" needs text after the name. Failing here is quiet and
    // leaves the name-last form to try.
    if (const std::size_t p = s.find(spacedName); p != std::string_view::npos && p + spacedName.size() < s.size()) {
        const auto major = parse_money_number(s.substr(0, p));
        const auto minor = minorAmount(s.substr(p + spacedName.size()));
        if (major && minor) {
            out = shape1(*major, *minor, row);
            return Outcome::Found;
        }
    }
    const std::string last = " " + std::string(name);
    if (s.ends_with(last)) {
        const auto amount = parse_money_number(s.substr(0, s.size() - last.size()));
        if (!amount) return Outcome::RowFails;
        out = *amount + " " + std::string(row.symbol);
        return Outcome::Found;
    }
    return Outcome::Next;
}

std::optional<std::string> currencyRow(std::string_view s, const Currency& row) {
    for (const std::string_view name : row.names) {
        std::string out;
        const Outcome outcome = tryName(s, name, row, out);
        if (outcome == Outcome::Found) return out;
        if (outcome == Outcome::RowFails) return std::nullopt;
    }
    // A minor unit alone gives a zero major part: "cinquante centimes" gives "0,50 €". Only 1..99
    // are accepted.
    for (const std::string_view m : row.minorUnits) {
        if (m.empty()) continue;
        const std::string last = " " + std::string(m);
        if (!s.ends_with(last)) continue;
        const auto value = cardinal::words_to_number(trim(s.substr(0, s.size() - last.size())));
        if (value && *value >= 1 && *value <= 99)
            return "0," + spaced::pad2(static_cast<std::int64_t>(*value)) + " " + std::string(row.symbol);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_money_number(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    const std::string t = platform::text::lowercased(trimmed);
    // The trailing space in "virgule " means a final "virgule" with nothing after it goes to the
    // whole-number reader.
    if (t.find("virgule ") != std::string::npos) return decimal::parse(t);
    return decimal::written_whole_number(t);
}

std::optional<std::string> parse(std::string_view text) {
    // Every form holds a scale word, a currency name or a minor unit.
    static const MarkerSet markers{"trillion", "billiard", "billion", "milliard", "million", "euro", "dollar", "livre",
                              "franc", "won", "yen", "centime", "pence"};
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    std::string s = spaced::lowerTrim(text);
    for (const std::string_view w : SCALES) {
        // A hyphen before a scale word becomes a space, turning "deux-millions" into "deux
        // millions", so the search below finds it.
        const std::string hyphened = "-" + std::string(w);
        for (std::size_t at = s.find(hyphened); at != std::string::npos; at = s.find(hyphened, at + 1))
            s[at] = ' ';
    }
    // Scales are looked up in table order, not text order. For "deux millions d'euros", "deux" is
    // written and the rest kept as spoken, giving "2 millions d'euros".
    for (const std::string_view w : SCALES) {
        std::size_t p = std::string::npos;
        for (const std::string_view tail : {" de ", " d'", " d\u2019"}) {
            p = s.find(" " + std::string(w) + std::string(tail));
            if (p != std::string::npos) break;
        }
        if (p == std::string::npos) continue;
        if (const auto amount = parse_money_number(std::string_view(s).substr(0, p)))
            return *amount + " " + s.substr(p + 1);
        // A scale whose amount does not read ends the scale search, and the text goes to the
        // currency rows.
        break;
    }
    for (const Currency& row : CURRENCIES)
        if (auto out = currencyRow(s, row)) return out;
    return std::nullopt;
}

}  // namespace wordshaper::itn::fr::money
