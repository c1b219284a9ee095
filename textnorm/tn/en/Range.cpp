/*
 * Reads a span that joins two readings. The forms are a "mid-" date, a sum with "+", a product
 * with "x", or a pair split at a dash: two money amounts, two times, a number to a measure, two
 * decades, a year to a year or number, or two numbers. Each branch hands its sides to the
 * cardinal, date, money, time or measure taggers and joins their results. A side that fails makes
 * its whole branch fail.
 */
#include "textnorm/tn/en/Range.hpp"

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Cardinal.hpp"
#include "textnorm/tn/en/Date.hpp"
#include "textnorm/tn/en/Measure.hpp"
#include "textnorm/tn/en/Money.hpp"
#include "textnorm/tn/en/Numbers.hpp"
#include "textnorm/tn/en/Time.hpp"

namespace wordshaper::tn::en::range {

namespace {

// True when s starts with one of these signs; a side starting with "US$" does not count.
bool startsWithCurrency(std::string_view s) {
    for (std::string_view sign : {"$", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA9", "\xE2\x82\xAC"}) {
        if (s.starts_with(sign)) return true;
    }
    return false;
}

// Gives no result unless both sides have one.
std::optional<std::string> join(const std::optional<std::string>& a, std::string_view middle,
                                const std::optional<std::string>& b) {
    if (!a || !b) return std::nullopt;
    return *a + std::string(middle) + *b;
}

// The side without its 's' and one leading apostrophe, when that is a run of digits.
bool isDecade(std::string_view side) {
    if (!side.ends_with('s')) return false;
    side.remove_suffix(1);
    if (side.starts_with('\'')) side.remove_prefix(1);
    return !side.empty() && all_digits(side);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    // The text after "mid-" goes to date::parse, with "mid " put in front of its reading.
    if (t.size() > 3 && t.starts_with("mid-")) {
        const auto rest = date::parse(t.substr(4));
        if (!rest) return std::nullopt;
        return "mid " + *rest;
    }
    // The first '+' splits. When both sides are non-empty this branch is final, so a failed sum
    // gives no result rather than trying the dash.
    if (const std::size_t plus = t.find('+'); plus != std::string_view::npos) {
        const std::string_view left = trim(t.substr(0, plus)), right = trim(t.substr(plus + 1));
        if (!left.empty() && !right.empty()) return join(cardinal::parse(left), " plus ", cardinal::parse(right));
    }
    // The first lower-case x splits; unlike '+', a failed product falls through to the dash cases.
    if (const std::size_t x = t.find('x'); x != std::string_view::npos) {
        const std::string_view left = trim(t.substr(0, x)), right = trim(t.substr(x + 1));
        if (!left.empty() && !right.empty()) {
            if (auto r = join(cardinal::parse(left), " x ", cardinal::parse(right))) return r;
        }
    }
    // Only the first dash splits, so "1-2-3" has "2-3" as its right side.
    const std::size_t dash = t.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view left = trim(t.substr(0, dash)), right = trim(t.substr(dash + 1));
    if (left.empty() || right.empty()) return std::nullopt;
    if (startsWithCurrency(left) && startsWithCurrency(right)) {
        return join(money::parse(left), " to ", money::parse(right));
    }
    // Times are tried before measures, and a measure is looked for only on the right side, with
    // the left read as a plain number.
    if (auto r = join(time::parse(left), " to ", time::parse(right))) return r;
    if (const auto measure = measure::parse(right)) return join(cardinal::parse(left), " to ", measure);
    if (isDecade(left) && isDecade(right)) return join(date::parse(left), " to ", date::parse(right));
    // A four-digit left side with digits on the right reads as years. A four-digit right side is a
    // year too, and any other digits a number: "1990-95" gives the year reading of 1990, "to", and
    // the words of 95.
    if (left.size() == 4 && all_digits(left) && all_digits(right)) {
        const auto year = [](std::string_view s) {
            std::uint32_t v = 0;
            for (char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
            return date::verbalize_year(v);
        };
        const std::optional<std::string> rightWords = right.size() == 4 ? year(right) : cardinal::parse(right);
        return join(year(left), " to ", rightWords);
    }
    // Anything else keeps " - " between two numbers.
    return join(cardinal::parse(left), " - ", cardinal::parse(right));
}

}  // namespace wordshaper::tn::en::range
