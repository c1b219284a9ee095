/*
 * Reads a fraction "a/b", or a mixed number "w a/b", into spoken English. parse closes up spaces
 * around the slash and splits at the first remaining space into a whole number and a fraction.
 * parse_simple reads the fraction and picks the singular or plural denominator word from the
 * numerator.
 */
#include "textnorm/tn/en/Fraction.hpp"

#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::fraction {

namespace {

// Case-insensitive, and the suffix is not checked against the number, so "3st" passes as well as
// "4th".
bool endsWithOrdinalSuffix(std::string_view t) {
    if (t.size() < 2) return false;
    const std::string_view s = t.substr(t.size() - 2);
    for (std::string_view suffix : {"nd", "rd", "st", "th"}) {
        if (equalsIgnoringAsciiCase(s, suffix)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> parse_simple(std::string_view text, bool in_mixed) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto numerator = read_signed_i64(trim(text.substr(0, slash)));
    if (!numerator) return std::nullopt;
    std::string_view denominatorText = trim(text.substr(slash + 1));
    // The suffix is dropped only when at least one character precedes it and every one of them is
    // a digit. So "1/4th" reads as 1/4, while "1/xth" is passed on unchanged.
    if (denominatorText.size() > 2 && endsWithOrdinalSuffix(denominatorText)) {
        const std::string_view digits = denominatorText.substr(0, denominatorText.size() - 2);
        bool allDigits = true;
        for (char c : digits) allDigits = allDigits && isAsciiDigit(c);
        if (allDigits) denominatorText = digits;
    }
    const auto denominator = read_signed_i64(denominatorText);
    if (!denominator) return std::nullopt;
    const std::int64_t n = *numerator, d = *denominator;
    // Example: "7/1" reads number_to_words(7) + " over one".
    if (d == 1) return number_to_words(n) + " over one";
    // Only in a mixed number: "2 1/2" ends in "a half", while a plain "1/2" goes on to the "half"
    // word below.
    if (n == 1 && d == 2 && in_mixed) return std::string("a half");
    std::string word;
    if (d == 2) word = n == 1 ? "half" : "halves";
    else if (d == 3) word = n == 1 ? "third" : "thirds";
    else if (d == 4) word = n == 1 ? "quarter" : "quarters";
    else word = number_to_ordinal_words(d) + (n == 1 ? "" : "s");
    return number_to_words(n) + " " + word;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.find('/') == std::string_view::npos) return std::nullopt;
    // Closes one space on each side of the slash, so "1 / 2" becomes "1/2"; a space left after
    // that divides a whole number from the fraction.
    const std::string joined = replaceAll(replaceAll(t, " /", "/"), "/ ", "/");
    const std::size_t space = joined.find(' ');
    if (space == std::string::npos) return parse_simple(joined, false);
    const std::string_view view = joined;
    const auto whole = read_signed_i64(trim(view.substr(0, space)));
    if (!whole) return std::nullopt;
    const auto part = parse_simple(trim(view.substr(space + 1)), true);
    if (!part) return std::nullopt;
    // Example: "2 1/2" gives number_to_words(2) + " and a half".
    return number_to_words(*whole) + " and " + *part;
}

}  // namespace wordshaper::tn::en::fraction
