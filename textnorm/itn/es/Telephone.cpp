/*
 * Reads a spoken Spanish telephone number into written digits. parse first refuses spans whose
 * opening word cannot start a number or that hold a word outside the number vocabulary. It then
 * lowercases and splits the span, cuts off a trailing "extensión" with its number, and takes a
 * leading "más" with a country code. The remaining words become digits, which format_phone_number
 * groups by their count, and the country code and extension are set around the groups.
 */
#include "textnorm/itn/es/Telephone.hpp"

#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::telephone {

namespace {

using Words = std::vector<std::string_view>;

// The value of a run of number words.
std::optional<__int128> read(std::string_view text) { return cardinal::words_to_number(text); }

// Callers pass only values from 10 to 99: 42 gives the digits 4 and 2.
void appendTwoDigits(std::vector<std::uint8_t>& digits, __int128 value) {
    digits.push_back(static_cast<std::uint8_t>(value / 10));
    digits.push_back(static_cast<std::uint8_t>(value % 10));
}

// Whether the span may start a telephone number: a number word, "más" or "triple".
bool mayStartPhone(std::string_view span) {
    if (cardinal::may_start_with_number(span)) return true;
    static const WordGate triple{[](const FirstWord& first) { return first.lowered == "triple"; }};
    return triple.first(span);
}

}  // namespace

std::optional<std::uint8_t> single_digit(std::string_view word) {
    return cardinal::word_to_digit(word);
}

std::string format_phone_number(const std::vector<std::uint8_t>& digits) {
    std::string plain;
    plain.reserve(digits.size());
    for (const std::uint8_t d : digits) plain.push_back(static_cast<char>('0' + d));
    const auto group = [&](std::initializer_list<std::size_t> sizes) {
        std::string out;
        std::size_t at = 0;
        for (const std::size_t n : sizes) {
            // Hyphens go only between groups: the ten digits 9123456789 give "912-345-6789".
            if (at > 0) out.push_back('-');
            out += plain.substr(at, n);
            at += n;
        }
        return out;
    };
    switch (plain.size()) {
        case 7: return group({3, 4});
        case 8: return group({4, 4});
        case 9: return group({3, 3, 3});
        case 10: return group({3, 3, 4});
        default: return plain;
    }
}

std::optional<std::string> parse(std::string_view span) {
    if (!mayStartPhone(span)) return std::nullopt;
    // Every word of a number is a number word or "triple" ("más" and "extensión" are not ASCII):
    // refuse a span with any other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        return !word.known || cardinal::is_number_word(word.lowered) || word.lowered == "triple";
    }};
    if (!vocabulary.every(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view s = trim(lowered);
    // A single word is never read as a telephone number, so one-word spans are refused here.
    if (s.find(' ') == std::string_view::npos) return std::nullopt;
    Words words = splitWords(s);

    std::optional<std::string> extension;
    // The first "extensión" whose following words read as a number wins: that number becomes the
    // extension and the words from "extensión" on are dropped. When the words after it do not
    // read, later occurrences are tried.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "extensión") continue;
        if (const auto n = read(joinWords(words, i + 1))) {
            extension = writeDigits(*n);
            words.resize(i);
            break;
        }
    }
    // Nothing is left when the span began with "extensión".
    if (words.empty()) return std::nullopt;

    std::optional<std::string> country;
    std::size_t start = 0;
    if (words[0] == "más" && words.size() >= 2) {
        // A digit word right after "más" is a one-digit country code: "más uno ..." gives "+1-".
        if (const auto d = single_digit(words[1])) {
            country = writeDigits(*d);
            start = 2;
        } else {
            // Otherwise the country code is the longest run of up to three words after "más" that
            // reads as 10 to 999 and is followed by a word that can start the digits. Three words
            // reading as 34 give "+34-".
            for (std::size_t p = std::min<std::size_t>(words.size() - 1, 3); p >= 1; --p) {
                const auto q = read(joinWords(words, 1, 1 + p));
                if (!q || *q < 10 || *q > 999 || 1 + p >= words.size()) continue;
                const std::string_view next = words[1 + p];
                if (single_digit(next) || read(next) || next == "triple") {
                    country = writeDigits(*q);
                    start = 1 + p;
                    break;
                }
            }
        }
        // A country code with no words after it is refused.
        if (start >= words.size()) return std::nullopt;
    }

    std::vector<std::uint8_t> digits;
    for (std::size_t i = start; i < words.size();) {
        const std::string_view c = words[i];
        // "triple" before a digit word gives that digit three times: "triple cinco" is 555. Before
        // any other word it falls through to the other readings.
        if (c == "triple" && i + 1 < words.size()) {
            if (const auto d = single_digit(words[i + 1])) {
                digits.insert(digits.end(), 3, *d);
                i += 2;
                continue;
            }
        }
        // Three words with "y" in the middle that read together as 10 to 99 give two digits; a
        // reading of 32 gives 3 and 2.
        if (i + 2 < words.size() && words[i + 1] == "y") {
            const std::string joined = std::string(c) + " y " + std::string(words[i + 2]);
            if (const auto v = read(joined); v && *v >= 10 && *v <= 99) {
                appendTwoDigits(digits, *v);
                i += 3;
                continue;
            }
        }
        // A single word worth 10 to 99 gives two digits, and one worth 0 to 9 gives one digit. Any
        // larger value refuses the span.
        if (const auto v = read(c)) {
            if (*v >= 10 && *v <= 99) appendTwoDigits(digits, *v);
            else if (*v <= 9) digits.push_back(static_cast<std::uint8_t>(*v));
            else return std::nullopt;
        } else if (const auto d = single_digit(c)) {
            digits.push_back(*d);
        } else {
            return std::nullopt;
        }
        ++i;
    }
    if (digits.empty()) return std::nullopt;

    std::string out;
    // The parts join as "+country-groups ext. extension", e.g. "+34-912-345-678 ext. 20".
    if (country) out = "+" + *country + "-";
    out += format_phone_number(digits);
    if (extension) out += " ext. " + *extension;
    return out;
}

}  // namespace wordshaper::itn::es::telephone
