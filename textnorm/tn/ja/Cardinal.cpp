/*
 * Spells positive integers in romaji by myriad groups. chunk_to_words reads 1 to 9999 and uses the
 * sound-changed forms of sen and hyaku. unsigned_to_words splits a value into an oku part, a man
 * part and a last chunk, and reads the oku count of 10^12 or more as "chunk man chunk". Values at
 * GROUPED_LIMIT and beyond are spelled digit by digit instead. NUMBER_WORDS hands this speller,
 * the zero and minus words and the range check to the shared number reader.
 */
#include "textnorm/tn/ja/Numbers.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn::ja {

namespace {

struct Place {
    std::string_view word;
    // Indexed by digit. A non-empty entry replaces "digit word + place word": 3000 gives "sanzen",
    // 1000 gives "sen" with no digit word, and 2000 gives JA_DIGITS[2] then "sen".
    std::array<std::string_view, 10> fixed;  // sound-changed whole forms, empty where none
};
constexpr Place THOUSANDS = {"sen", {"", "sen", "", "sanzen", "", "", "", "", "hassen", ""}};
constexpr Place HUNDREDS = {"hyaku", {"", "hyaku", "", "sanbyaku", "", "", "roppyaku", "", "happyaku", ""}};

void appendPlace(std::string& out, const Place& place, std::uint32_t digit) {
    if (!place.fixed[digit].empty()) {
        appendWord(out, place.fixed[digit]);
    } else {
        appendWord(out, JA_DIGITS[digit]);
        appendWord(out, place.word);
    }
}

}  // namespace

std::string chunk_to_words(std::uint32_t n) {
    std::string out;
    if (n == 0 || n > 9999) return out;
    if (n >= 1000) appendPlace(out, THOUSANDS, n / 1000);
    if ((n % 1000) / 100 != 0) appendPlace(out, HUNDREDS, (n % 1000) / 100);
    const std::uint32_t t = n % 100;
    // The tens take no digit word for 10 to 19, so 15 gives "juu" followed by JA_DIGITS[5].
    if (t >= 20) {
        appendWord(out, JA_DIGITS[t / 10]);
        appendWord(out, "juu");
    } else if (t >= 10) {
        appendWord(out, "juu");
    }
    if (n % 10 != 0) appendWord(out, JA_DIGITS[n % 10]);
    return out;
}

std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    if (n >= GROUPED_LIMIT) return spell_digits_text(std::to_string(n));
    if (n >= 100000000ULL) {
        const std::uint64_t k = n / 100000000ULL;
        // For example, 2000300000000 has k = 20003. Its 10^12 count is 2 and k % 10000 is 3, so
        // the words run chunk(2), "man", chunk(3), "oku".
        if (n >= 1000000000000ULL) {
            appendWord(out, chunk_to_words(static_cast<std::uint32_t>(n / 1000000000000ULL)));
            appendWord(out, "man");
            if (k % 10000 != 0) appendWord(out, chunk_to_words(static_cast<std::uint32_t>(k % 10000)));
        } else {
            appendWord(out, chunk_to_words(static_cast<std::uint32_t>(k)));
        }
        appendWord(out, "oku");
        n %= 100000000ULL;
    }
    if (n >= 10000) {
        appendWord(out, chunk_to_words(static_cast<std::uint32_t>(n / 10000)));
        appendWord(out, "man");
        n %= 10000;
    }
    if (n != 0) appendWord(out, chunk_to_words(static_cast<std::uint32_t>(n)));
    return out;
}

bool in_reading_range(std::int64_t n) noexcept {
    return magnitude(n) < GROUPED_LIMIT;
}

// Zero and the minus sign around the speller of positive values, which speaks values below 10^16.
const NumberWords NUMBER_WORDS = {"zero", "mainasu", unsigned_to_words, in_reading_range};

}  // namespace wordshaper::tn::ja
