/*
 * Reads a decimal number, with an optional minus sign and an optional scale, into spoken English.
 * splitScale first takes a scale word or a one-letter scale off the end of the trimmed text. parse
 * then strips one leading minus and reads the whole and fraction digits around the first dot. The
 * scale is appended unchanged after the number words. A text with no dot is read only when it has
 * a scale, so a bare integer gives no result.
 */
#include "textnorm/tn/en/Decimal.hpp"

#include <array>

#include "textnorm/SentenceIndex.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::decimal {

namespace {

// Matched by case-sensitive ends_with in this order; none of these words is a suffix of another,
// so the order never changes which one matches.
constexpr std::array<std::string_view, 6> SCALE_WORDS = {"billion",     "million",     "trillion",
                                                         "quadrillion", "quintillion", "thousand"};

// The number part and the scale (empty when there is none) of a trimmed text.
std::pair<std::string_view, std::string_view> splitScale(std::string_view t) {
    for (std::string_view word : SCALE_WORDS) {
        // No word boundary is needed: "5million" splits into "5" and "million".
        if (!t.ends_with(word)) continue;
        const std::string_view number = trim(t.substr(0, t.size() - word.size()));
        if (!number.empty()) return {number, t.substr(t.size() - word.size())};
    }
    if (t.size() >= 2) {
        const char last = t.back();
        // A one-letter scale must follow a space, so "3 K" splits. "3K" stays whole and, having
        // neither a dot nor a scale, is refused by parse.
        if ((last == 'K' || last == 'M' || last == 'B' || last == 'G' || last == 'T') &&
            t[t.size() - 2] == ' ') {
            const std::string_view number = trim(t.substr(0, t.size() - 1));
            if (!number.empty()) return {number, t.substr(t.size() - 1)};
        }
    }
    return {t, {}};
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // Every reading is a number without White_Space, then at most a scale word ("1.5 million").
    if (SentenceIndex::spanHasMoreWordsThan(t, 2)) return std::nullopt;
    auto [number, scale] = splitScale(t);
    std::string out;
    // Searched before the sign is removed; only whether a dot exists is used here, and its
    // position is found again below on the shortened text.
    const std::size_t dot = number.find('.');
    bool minus = false;
    if (!number.empty() && number[0] == '-') {
        minus = true;
        number.remove_prefix(1);
    }
    if (dot != std::string_view::npos) {
        const std::size_t at = number.find('.');
        const std::string_view whole = number.substr(0, at);
        const std::string_view fraction = number.substr(at + 1);
        // Refuses "5." and "-."; an empty whole part is allowed, so ".5" reads "point" and the
        // fraction.
        if (fraction.empty()) return std::nullopt;
        for (char c : whole) {
            if (!isAsciiDigit(c)) return std::nullopt;
        }
        for (char c : fraction) {
            if (!isAsciiDigit(c)) return std::nullopt;
        }
        const std::string fractionWords = spell_digits_text(fraction);
        if (whole.empty()) {
            out = std::string(minus ? "minus " : "") + "point " + fractionWords;
        } else {
            // Example: "-2.75 million" gives minus, whole "2", fraction "75" and scale "million".
            // out becomes "minus " + number_to_words(2) + " point " + the spelled "75", and the
            // scale is appended below.
            const auto v = read_digits_i64(whole);
            if (!v) return std::nullopt;
            out = std::string(minus ? "minus " : "") + number_to_words(*v) + " point " + fractionWords;
        }
    } else {
        // Without a dot a scale is required; a scaled integer such as "3 million" goes this way.
        if (scale.empty()) return std::nullopt;
        const auto v = read_digits_i64(number);
        if (!v) return std::nullopt;
        out = std::string(minus ? "minus " : "") + number_to_words(*v);
    }
    if (!scale.empty()) appendWord(out, scale);
    return out;
}

}  // namespace wordshaper::tn::en::decimal
