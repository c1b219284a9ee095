/*
 * Rewrites phone-like digit runs. A run of at least four Devanagari digits, even when split across
 * words, is joined into one piece. After a plus word, the first two digits are set apart as a
 * country code. Four or more English digit words in a row become Devanagari digits.
 */
#include "textnorm/itn/hi/Telephone.hpp"

#include <array>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::telephone {

namespace {

constexpr std::array<std::string_view, 10> ENGLISH_DIGITS = {"zero", "one", "two",   "three", "four",
                                                             "five", "six", "seven", "eight", "nine"};

bool isPlusWord(std::string_view w) noexcept { return w == "+" || w == "plus" || w == "प्लस"; }

// The number of characters of a run of Devanagari digits (three bytes each).
std::size_t digitCount(std::string_view digits) noexcept { return digits.size() / 3; }

}  // namespace

std::optional<std::string> english_digit_to_devanagari(std::string_view word) {
    for (std::size_t d = 0; d < ENGLISH_DIGITS.size(); ++d)
        if (ENGLISH_DIGITS[d] == word) return cardinal::to_devanagari_digit(static_cast<std::uint8_t>(d));
    return std::nullopt;
}

std::optional<std::pair<std::string, std::size_t>> try_concat_devanagari_digits(
    const std::vector<std::string_view>& words, std::size_t start) {
    std::string digits;
    std::size_t end = start;
    while (end < words.size() && isAllDevanagariDigits(words[end])) digits.append(words[end++]);
    // The count is in digits, not words, so "९८ ७६", two words of two digits each, already
    // qualifies.
    if (digitCount(digits) < 4) return std::nullopt;
    return std::pair{std::move(digits), end - start};
}

std::string process(std::string_view text) {
    return rewriteWords(text, [](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        const std::string_view w = words[i];
        if (isPlusWord(w)) {
            if (const auto d = try_concat_devanagari_digits(words, i + 1)) {
                // "+", the two-digit country code, a space, the rest.
                out.add("+" + d->first.substr(0, 6) + " " + d->first.substr(6));
                return i + 1 + d->second;
            }
        }
        if (isAllDevanagariDigits(w)) {
            if (const auto d = try_concat_devanagari_digits(words, i)) {
                out.add(d->first);
                return i + d->second;
            }
        }
        // Each English digit word maps to its index in ENGLISH_DIGITS, so "zero" gives "०".
        if (english_digit_to_devanagari(w)) {
            std::string digits;
            std::size_t end = i;
            while (end < words.size()) {
                const auto d = english_digit_to_devanagari(words[end]);
                if (!d) break;
                digits += *d;
                ++end;
            }
            // A run of fewer than four English digit words is left unchanged; "nine eight seven
            // six" gives "९८७६".
            if (end - i >= 4) {
                out.add(digits);
                return end;
            }
        }
        return i;
    });
}

}  // namespace wordshaper::itn::hi::telephone
