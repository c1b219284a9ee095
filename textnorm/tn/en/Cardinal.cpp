/*
 * Spells English cardinal numbers and reads signed 64-bit integers. A chunk below 2000 is spelled
 * from the ones and tens tables. The two number speakers walk the scale table from quintillion
 * down, spelling each quotient as a chunk followed by its scale word; the 128-bit one also puts
 * "and" after "hundred" in the final chunk. The cardinal tagger collects digits and commas, spells
 * code-like digit strings one digit at a time, and speaks everything else as a value with "and".
 */
#include "textnorm/tn/en/Cardinal.hpp"

#include <array>
#include <limits>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en {

namespace {

constexpr std::array<std::string_view, 20> ONES = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> TENS = {"twenty", "thirty",  "forty",  "fifty",
                                                  "sixty",  "seventy", "eighty", "ninety"};
struct Scale {
    std::uint64_t value;
    std::string_view word;
};
constexpr std::array<Scale, 6> SCALES = {{{1000000000000000000ULL, "quintillion"},
                                          {1000000000000000ULL, "quadrillion"},
                                          {1000000000000ULL, "trillion"},
                                          {1000000000ULL, "billion"},
                                          {1000000ULL, "million"},
                                          {1000ULL, "thousand"}}};

void appendChunk(std::string& out, std::uint32_t n) { appendWord(out, chunk_to_words(n)); }

}  // namespace

std::string chunk_to_words(std::uint32_t n) {
    std::string out;
    if (n > 1999) return out;  // outside the reader's range: never index past the tables
    if (n >= 100) {
        // The hundreds digit may reach 19 through ONES, so 1500 gives "fifteen hundred".
        appendWord(out, ONES[n / 100]);
        appendWord(out, "hundred");
    }
    const std::uint32_t r = n % 100;
    // A remainder of up to 19 is one word, and zero adds nothing. Above 19 it becomes a tens word
    // and a ones word, so 42 gives "forty two".
    if (r <= 19) {
        if (r != 0) appendWord(out, ONES[r]);
    } else {
        appendWord(out, TENS[r / 10 - 2]);
        if (r % 10 != 0) appendWord(out, ONES[r % 10]);
    }
    return out;
}

std::string number_to_words(std::int64_t n) {
    if (n == 0) return "zero";
    // The two's-complement negation happens in unsigned arithmetic, so the most negative value is
    // negated without overflow.
    std::uint64_t m = n < 0 ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
    std::string out = n < 0 ? "minus" : "";
    for (const Scale& s : SCALES) {
        if (m >= s.value) {
            // Each quotient stays small: after the larger scales are removed it is below 1000, and
            // at the top 2^64 / 10^18 is 18.
            appendChunk(out, static_cast<std::uint32_t>(m / s.value));
            appendWord(out, s.word);
            m %= s.value;
        }
    }
    if (m != 0) appendChunk(out, static_cast<std::uint32_t>(m));
    return out;
}

std::optional<std::string> number_to_words_and(u128 n) {
    if (n > NUMBER_TO_WORDS_AND_MAX) return std::nullopt;
    if (n == 0) return std::string("zero");
    std::string out;
    for (const Scale& s : SCALES) {
        const u128 value = s.value;
        if (n >= value) {
            const u128 q = n / value;
            appendChunk(out, static_cast<std::uint32_t>(q));
            appendWord(out, s.word);
            // Subtracting q * value leaves the same remainder as n % value; after the thousands
            // scale, n is below 1000.
            n -= q * value;
        }
    }
    const auto r = static_cast<std::uint32_t>(n);
    if (r == 0) return out;
    // "and" appears only between "hundred" and a nonzero remainder: 101 gives "one hundred and
    // one", and 1005 gives "one thousand five".
    if (r <= 99) {
        appendChunk(out, r);
    } else {
        appendWord(out, ONES[r / 100]);
        appendWord(out, "hundred");
        if (r % 100 != 0) {
            appendWord(out, "and");
            appendChunk(out, r % 100);
        }
    }
    return out;
}

std::string spell_digits_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 6);
    // Characters that are not digits are skipped, so "1-2" gives "one two".
    for (char c : text) {
        if (isAsciiDigit(c)) appendWord(out, EN_DIGITS[static_cast<std::size_t>(c - '0')]);
    }
    return out;
}

std::optional<std::int64_t> read_signed_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::uint64_t v = 0;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (!readUnsigned<std::uint64_t>(text, v, limit)) return std::nullopt;
    if (negative) return static_cast<std::int64_t>(~v + 1);
    return static_cast<std::int64_t>(v);
}

}  // namespace wordshaper::tn::en

namespace wordshaper::tn::en::cardinal {

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    bool minus = false;
    if (t[0] == '-') {
        minus = true;
        t.remove_prefix(1);
    }
    bool comma = false;
    std::string digits;
    for (char c : t) {
        // Commas are ignored anywhere in the digits, so "1,2,3" reads as 123.
        if (c == ',') {
            comma = true;
        } else if (isAsciiDigit(c)) {
            digits.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;
    // A number with no comma and no minus, of two or more digits, is spelled digit by digit when
    // it has a leading zero or five or more digits. "007" gives "zero zero seven" and "12345"
    // gives "one two three four five". "12,345" gives "twelve thousand three hundred and forty
    // five".
    if (!comma && !minus && digits.size() >= 2 && (digits[0] == '0' || digits.size() >= 5)) {
        return spell_digits_text(digits);
    }
    u128 value = 0;
    // Any digit count is accepted up to the full 128-bit range; number_to_words_and then rejects
    // values above its maximum.
    if (!readUnsigned<u128>(digits, value, ~static_cast<u128>(0))) return std::nullopt;
    auto words = number_to_words_and(value);
    if (!words) return std::nullopt;
    if (minus) return "minus " + *words;
    return words;
}

}  // namespace wordshaper::tn::en::cardinal
