/*
 * Spells unsigned 64-bit values as French words on the long scale. unsigned_to_words walks SCALES
 * from the largest row down, speaking each count with chunk_to_words before its scale word, then
 * speaks the remainder below a thousand; chunk_to_words writes the hundreds and passes the last
 * two digits to appendBelowHundred. NUMBER_WORDS adds zero and the minus word around this speller.
 */
#include "textnorm/tn/fr/Numbers.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn::fr {

namespace {

constexpr std::array<std::string_view, 20> ONES = {
    "zero", "un",   "deux",  "trois",  "quatre",   "cinq",   "six",   "sept",     "huit",     "neuf",
    "dix",  "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
constexpr std::array<std::string_view, 5> TENS = {"vingt", "trente", "quarante", "cinquante", "soixante"};
struct Scale {
    std::uint64_t value;
    std::string_view word;
};
constexpr std::array<Scale, 6> SCALES = {{{1000000000000000000ULL, "trillion"},
                                          {1000000000000000ULL, "billiard"},
                                          {1000000000000ULL, "billion"},
                                          {1000000000ULL, "milliard"},
                                          {1000000ULL, "million"},
                                          {1000ULL, "mille"}}};

// Needs r below 100, since ONES has 20 entries; chunk_to_words passes only n % 100 and never 0.
// Examples: 21 gives "vingt et un", 45 "quarante-cinq", 77 "soixante-dix-sept", 91
// "quatre-vingt-onze".
void appendBelowHundred(std::string& out, std::uint32_t r) {
    if (r < 20) {
        out.append(ONES[r]);
    } else if (r < 70) {
        out.append(TENS[r / 10 - 2]);
        if (r % 10 == 1) {
            out.append(" et un");
        } else if (r % 10 != 0) {
            out.append("-").append(ONES[r % 10]);
        }
    } else if (r < 80) {
        if (r == 71) {
            out.append("soixante et onze");
        } else {
            out.append("soixante-").append(ONES[r - 60]);
        }
    } else if (r == 80) {
        out.append("quatre-vingts");
    } else {
        out.append("quatre-vingt-").append(ONES[r - 80]);
    }
}

}  // namespace

std::string chunk_to_words(std::uint32_t n, bool plural_hundreds) {
    std::string out;
    if (n == 0 || n > 1999) return out;
    const std::uint32_t r = n % 100;
    // n / 100 reaches 19, so 1999 starts "dix-neuf cent"; a round hundred takes "cents" only when
    // asked: 200 gives "deux cents" with plural_hundreds and "deux cent" without.
    if (n >= 200) {
        out.append(ONES[n / 100]).append(plural_hundreds && r == 0 ? " cents" : " cent");
    } else if (n >= 100) {
        out.append("cent");
    }
    if (r == 0) return out;
    if (!out.empty()) out.push_back(' ');
    appendBelowHundred(out, r);
    return out;
}

std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    bool scaled = false;
    for (const Scale& s : SCALES) {
        if (n < s.value) continue;
        // Every count stays below 2000: 2^64 / 10^18 is 18 and the rows are 1000 apart.
        const auto c = static_cast<std::uint32_t>(n / s.value);
        n %= s.value;
        scaled = true;
        // A thousand is never preceded by "un" nor made plural: 1000 gives "mille", 2000 "deux
        // mille"; the other scales give "un million" for 1 and "trois millions" for 3.
        if (s.value == 1000) {
            if (c != 1) appendWord(out, chunk_to_words(c, false));
            appendWord(out, s.word);
        } else if (c == 1) {
            appendWord(out, "un");
            appendWord(out, s.word);
        } else {
            appendWord(out, chunk_to_words(c, false));
            appendWord(out, std::string(s.word) + "s");
        }
    }
    // Hundreds are plural only when no scale word came before: 200 gives "deux cents", but 1200
    // gives "mille deux cent", and scale counts always pass false, so 200000000 gives "deux cent
    // millions".
    if (n != 0) appendWord(out, chunk_to_words(static_cast<std::uint32_t>(n), !scaled));
    return out;
}

// Zero and the minus sign around the speller of positive values.
const NumberWords NUMBER_WORDS = {"zero", "moins", unsigned_to_words};

}  // namespace wordshaper::tn::fr
