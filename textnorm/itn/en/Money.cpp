#include "textnorm/itn/en/Money.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::money {

namespace {

constexpr std::array<std::string_view, 3> kScales = {"trillion", "billion", "million"};

// The text read with the general reading and narrowed to 64 bits; none when either fails.
std::optional<std::int64_t> read64(std::string_view text) {
    const auto value = cardinal::words_to_number(text);
    if (!value) return std::nullopt;
    return narrow64(*value);
}

// Cents written with at least two digits; none outside 0 to 99 (a hundred cents or more is no
// cents amount, and padding would write all their digits after the point).
std::optional<std::string> cents(std::string_view text) {
    const auto c = read64(text);
    if (!c || *c < 0 || *c > 99) return std::nullopt;
    return (*c < 10 ? "0" : "") + std::to_string(*c);
}

// The text without `suffix` at its end, removed as often as it repeats; none when absent.
std::optional<std::string_view> stripRepeated(std::string_view text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return std::nullopt;
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

// Splits at " point " into exactly two parts; none when there are more or fewer.
std::optional<std::pair<std::string_view, std::string_view>> splitPoint(std::string_view text) {
    const std::size_t at = text.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(at + 7);
    if (after.find(" point ") != std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), after};
}

// "<i> point <digit words>": the whole part read, the fraction words as a digit string.
std::optional<std::pair<std::int64_t, std::string>> pointAmount(std::string_view text) {
    const auto parts = splitPoint(text);
    if (!parts) return std::nullopt;
    const auto i = read64(parts->first);
    const auto f = parse_decimal_digits(parts->second);
    if (!i || !f) return std::nullopt;
    return std::pair{*i, *f};
}

}  // namespace

std::optional<std::string> parse_decimal_digits(std::string_view text) {
    std::string digits;
    for (const auto word : splitWords(text)) {
        const auto d = cardinal::single_digit_char(word);
        if (!d) return std::nullopt;
        digits.push_back(*d);
    }
    return digits;
}

std::optional<std::int64_t> parse_money_number(std::string_view text) {
    const auto words = splitWords(text);
    if (words.size() >= 2) {
        // "twelve hundred", "twenty five hundred": a head of 1 to 99 times a hundred. A head that
        // already holds a scale word ("two thousand five hundred") is read as a whole below.
        if (words.back() == "hundred") {
            const auto head = cardinal::words_to_number(joinWords(words, 0, words.size() - 1));
            if (head && *head >= 1 && *head <= 99) return static_cast<std::int64_t>(*head) * 100;
        }
        // Prices: "five fifty" is 550, "nine ninety nine" 999.
        const auto first = cardinal::single_digit_char(words[0]);
        if (first && *first != '0' && words[0] != "o" && words[0] != "oh") {
            const auto rest = cardinal::words_to_number(joinWords(words, 1));
            if (rest && *rest >= 10 && *rest <= 99)
                return static_cast<std::int64_t>(*first - '0') * 100 +
                       static_cast<std::int64_t>(*rest);
        }
    }
    return read64(text);
}

std::optional<std::string> parse(std::string_view text) {
    // Every amount begins with its number (or "point"): refuse other spans before allocating.
    static const WordGate opens{[](const FirstWord& w) { return cardinal::number_start_or(w, {"point"}); }};
    if (!opens.first(text)) return std::nullopt;
    // Every form ends with its currency word, except dollars followed by cents.
    static const WordGate currency{[](const FirstWord& last) {
        const std::string_view lw = last.lowered;
        return !last.known || lw == "dollar" || lw == "dollars" || lw == "cent" || lw == "cents" || lw == "won" ||
               lw == "yen" || lw == "yuan";
    }};
    static const MarkerSet dollarsAndMore{"dollars "};
    if (!currency.last(text) && !dollarsAndMore.mayAppearIn(text)) return std::nullopt;
    // Every form is made of number words (read by the general reading or as digits), "point",
    // the currency words and "united states": refuse a span with any other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& w) {
        static constexpr std::array<std::string_view, 10> kWords = {
            "point", "dollar", "dollars", "cent", "cents", "won", "yen", "yuan", "united", "states"};
        return !w.known || cardinal::is_number_start_word(w.lowered) ||
               std::find(kWords.begin(), kWords.end(), w.lowered) != kWords.end();
    }};
    if (!vocabulary.every(text)) return std::nullopt;
    const LoweredSpan span = lowerSpan(text);
    const std::string_view lowered = span.lowered;
    if (lowered == "one dollars") return std::nullopt;

    // Won, yen and yuan with a scale word: the amount before the first "<scale> <currency>" that
    // ends the text (repeated endings stripped), and the scale word.
    using Scaled = std::optional<std::pair<std::string_view, std::string_view>>;
    const auto scaled = [&](std::string_view currency) -> Scaled {
        for (const auto s : kScales) {
            const std::string ending = " " + std::string(s) + " " + std::string(currency);
            if (const auto amount = stripRepeated(lowered, ending)) return std::pair{*amount, s};
        }
        return std::nullopt;
    };
    if (const auto won = scaled("won")) {
        if (const auto n = read64(won->first))
            return "\u20A9" + std::to_string(*n) + " " + std::string(won->second);
    } else if (const auto yen = scaled("yen")) {
        if (const auto n = read64(yen->first))
            return "\u00A5" + std::to_string(*n) + " " + std::string(yen->second);
    } else if (const auto yuan = scaled("yuan")) {
        const std::string unit = " " + std::string(yuan->second) + " yuan";
        if (const auto p = pointAmount(yuan->first)) return std::to_string(p->first) + "." + p->second + unit;
        if (const auto n = read64(yuan->first)) return std::to_string(*n) + unit;
    }

    // Dollars with a scale word, the scale word kept as typed.
    for (const auto s : kScales) {
        const std::string ending = " " + std::string(s) + " dollars";
        if (!lowered.ends_with(ending)) continue;
        const std::size_t amountEnd = lowered.size() - ending.size();
        const std::string_view amount = lowered.substr(0, amountEnd);
        const std::string typedScale(span.typedSlice(amountEnd + 1, amountEnd + 1 + s.size()));
        if (amount.find(" point ") != std::string_view::npos) {
            if (const auto p = pointAmount(amount))
                return "$" + std::to_string(p->first) + "." + p->second + " " + typedScale;
        } else if (const auto n = read64(amount)) {
            return "$" + std::to_string(*n) + " " + typedScale;
        }
        break;
    }

    // "<i> point <digits> dollars", ".5 dollars".
    // A point amount that does not read goes on to the dollars-and-cents forms.
    if (lowered.size() >= 8 && lowered.ends_with(" dollars") &&
        lowered.find(" point ") != std::string_view::npos) {
        const std::string_view rest = *stripRepeated(lowered, " dollars");
        const std::size_t at = rest.find(" point ");
        if (at != std::string_view::npos) {
            const std::string_view whole = rest.substr(0, at);
            const auto f = parse_decimal_digits(rest.substr(at + 7));
            const auto i = whole.empty() ? std::optional<std::int64_t>(0) : read64(whole);
            if (f && i) return "$" + (whole.empty() ? std::string() : std::to_string(*i)) + "." + *f;
        }
    } else if (lowered.size() >= 14 && lowered.starts_with("point ") &&
               lowered.ends_with(" dollars")) {
        if (const auto f = parse_decimal_digits(lowered.substr(6, lowered.size() - 6 - 8)))
            return "$." + *f;
    }

    // Dollars and cents joined by a phrase.
    {
        bool phraseFailed = false;
        for (const std::string_view phrase :
             {std::string_view(" united states dollars and "), std::string_view(" dollar and "),
              std::string_view(" dollars and ")}) {
            const std::size_t at = lowered.find(phrase);
            if (at == std::string_view::npos || lowered.size() - at - phrase.size() < 5) continue;
            if (!lowered.ends_with(" cents") && !lowered.ends_with(" cent")) continue;
            std::string_view after = lowered.substr(at + phrase.size());
            if (after.ends_with(" cents")) after.remove_suffix(6);
            if (after.ends_with(" cent")) after.remove_suffix(5);
            const auto d = read64(lowered.substr(0, at));
            const auto c = cents(after);
            if (d && c) return "$" + std::to_string(*d) + "." + *c;
            phraseFailed = true;
            break;
        }
        if (!phraseFailed) {
            const std::size_t at = lowered.find(" dollars ");
            if (at != std::string_view::npos) {
                std::string_view after = lowered.substr(at + 9);
                std::optional<std::string> c;
                if (after.size() >= 6 && lowered.ends_with(" cents")) {
                    after.remove_suffix(6);
                    c = cents(after);
                } else if (const auto plain = read64(after); plain && *plain >= 1 && *plain <= 99) {
                    c = cents(after);
                }
                const auto d = read64(lowered.substr(0, at));
                if (d && c) return "$" + std::to_string(*d) + "." + *c;
            }
        }
    }

    // Whole dollars.
    if (lowered == "one dollar") return "$1";
    if (const auto rest = stripRepeated(lowered, " dollar")) {
        if (const auto n = parse_money_number(*rest)) return "$" + std::to_string(*n);
    } else if (lowered.size() >= 8) {
        if (const auto rest2 = stripRepeated(lowered, " dollars"))
            if (const auto n = parse_money_number(*rest2)) return "$" + std::to_string(*n);
    }

    // Cents alone.
    if (lowered == "one cent") return "$0.01";
    if (const auto rest = stripRepeated(lowered, " cents"))
        if (const auto c = cents(*rest)) return "$0." + *c;
    return std::nullopt;
}

}  // namespace wordshaper::itn::en::money
