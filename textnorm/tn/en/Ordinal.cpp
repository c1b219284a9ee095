/*
 * Turns cardinal words into ordinal words and reads written ordinals such as "21st" or "1,000th".
 * cardinal_to_ordinal swaps the last word through the ORDINALS table. ordinal::parse checks the
 * written suffix against the one the number calls for and, on a match, passes number_to_words
 * through cardinal_to_ordinal.
 */
#include "textnorm/tn/en/Ordinal.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en {

namespace {

// Cardinal words that change when they end an ordinal; any other last word gets "th" appended
// instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> ORDINALS = {{
    {"one", "first"},         {"two", "second"},         {"three", "third"},
    {"four", "fourth"},       {"five", "fifth"},         {"six", "sixth"},
    {"seven", "seventh"},     {"eight", "eighth"},       {"nine", "ninth"},
    {"ten", "tenth"},         {"eleven", "eleventh"},    {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"},
    {"sixteen", "sixteenth"}, {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"},
    {"nineteen", "nineteenth"}, {"twenty", "twentieth"}, {"thirty", "thirtieth"},
    {"forty", "fortieth"},    {"fifty", "fiftieth"},     {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"},  {"ninety", "ninetieth"},
    {"hundred", "hundredth"}, {"thousand", "thousandth"}, {"million", "millionth"},
    {"billion", "billionth"}, {"trillion", "trillionth"},
}};

}  // namespace

std::string cardinal_to_ordinal(std::string_view words) {
    const auto parts = splitWhiteSpace(words);
    // Text with no words comes back unchanged.
    if (parts.empty()) return std::string(words);
    const std::string_view last = parts.back();
    const auto hit = std::find_if(ORDINALS.begin(), ORDINALS.end(),
                                  [&](const auto& row) { return row.first == last; });
    // "th" is joined to the whole text with no space between.
    if (hit == ORDINALS.end()) return std::string(words) + "th";
    std::string out;
    // Every word but the last is rebuilt through appendWord, followed by the ordinal form of the
    // last.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) appendWord(out, parts[i]);
    appendWord(out, hit->second);
    return out;
}

std::string number_to_ordinal_words(std::int64_t n) { return cardinal_to_ordinal(number_to_words(n)); }

}  // namespace wordshaper::tn::en

namespace wordshaper::tn::en::ordinal {

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.size() < 2) return std::nullopt;
    const std::string_view suffix = t.substr(t.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    const std::string_view number = t.substr(0, t.size() - 2);
    // Only digits and commas may come before the suffix; the commas are then dropped.
    if (number.find_first_not_of("0123456789,") != std::string_view::npos) return std::nullopt;
    std::string digits;
    for (char c : number) {
        if (c != ',') digits.push_back(c);
    }
    const auto v = read_digits_i64(digits);
    if (!v) return std::nullopt;
    // Last two digits of 11, 12 or 13 always take "th" (111th). Otherwise the last digit decides:
    // 21st, 22nd, 23rd, 24th.
    const std::int64_t last2 = *v % 100, last = *v % 10;
    std::string_view expected = "th";
    if (!(last2 >= 11 && last2 <= 13)) {
        if (last == 1) expected = "st";
        if (last == 2) expected = "nd";
        if (last == 3) expected = "rd";
    }
    if (suffix == expected) return cardinal_to_ordinal(number_to_words(*v));
    // A suffix that does not fit is kept as a word after the number: "21th" gives the words of 21
    // and then "th". From 100 up, the digits are spelled one by one instead.
    std::string out = *v >= 100 ? spell_digits_text(digits) : number_to_words(*v);
    appendWord(out, suffix);
    return out;
}

}  // namespace wordshaper::tn::en::ordinal
