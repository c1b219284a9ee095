/*
 * Spells unsigned 64-bit values as romanized Hindi words with the scales hazaar (10^3), lakh
 * (10^5), crore (10^7), arab (10^9) and kharab (10^11). WORDS gives its own word for each of 0 to
 * 99, so no tens are combined; unsigned_to_words speaks each scale count from the largest down,
 * then the rest below a thousand as hundreds with "sau" and a word from WORDS. NUMBER_WORDS adds
 * zero and the minus word.
 */
#include "textnorm/tn/hi/Numbers.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn::hi {

namespace {

constexpr std::array<std::string_view, 100> WORDS = {
    "shunya",     "ek",          "do",          "teen",        "chaar",       "paanch",      "chhah",
    "saat",       "aath",        "nau",         "das",         "gyaarah",     "baarah",      "terah",
    "chaudah",    "pandrah",     "solah",       "satrah",      "atthaarah",   "unees",       "bees",
    "ikkees",     "baees",       "teis",        "chaubees",    "pachchees",   "chhabees",    "sattaees",
    "atthaees",   "untees",      "tees",        "ikattees",    "battees",     "taintees",    "chautees",
    "paintees",   "chhattees",   "saintees",    "adtees",      "untaalees",   "chaalis",     "iktaalees",
    "bayaalees",  "taintaalees", "chauvaalees", "paintaalees", "chhiyaalees", "saintaalees", "adtaalees",
    "unchaas",    "pachaas",     "ikyaavan",    "baavan",      "tirpan",      "chauvan",     "pachpan",
    "chhappan",   "sattaavan",   "atthaavan",   "unsath",      "saath",       "iksath",      "baasath",
    "tirsath",    "chausath",    "painsath",    "chhiyaasath", "sarsath",     "adsath",      "unhattar",
    "sattar",     "ikhattar",    "bahattar",    "tihattar",    "chauhattar",  "pachahattar", "chhihattar",
    "satahattar", "athahattar",  "unyaasi",     "assi",        "ikyaasi",     "bayaasi",     "tiraasi",
    "chauraasi",  "pachaasi",    "chhiyaasi",   "sataasi",     "athaasi",     "navaasi",     "nabbe",
    "ikyaanbe",   "baanbe",      "tiraanbe",    "chauraanbe",  "pachaanbe",   "chhiyaanbe",  "sataanbe",
    "athaanbe",   "ninyaanbe"};
struct Scale {
    std::uint64_t value;
    std::string_view word;
};
// Each row is 100 times the next, so every count below kharab is under 100; only the kharab count
// can pass 99, reaching 184467440 for the largest 64-bit value.
constexpr std::array<Scale, 5> SCALES = {{{100000000000ULL, "kharab"},
                                          {1000000000ULL, "arab"},
                                          {10000000ULL, "crore"},
                                          {100000ULL, "lakh"},
                                          {1000ULL, "hazaar"}}};

}  // namespace

// Gives empty text for 100 and above.
std::string_view word_below_hundred(std::uint64_t n) {
    return n < WORDS.size() ? WORDS[n] : std::string_view();
}

std::string small_number_to_words(std::uint64_t n) {
    if (n <= 99) return std::string(WORDS[n]);
    // Up to 9999 the hundreds count is a single WORDS entry, as 1500 gives "pandrah sau"; above
    // that it recurses, so 12345 gives "ek sau teis sau paintaalees".
    std::string out = n <= 9999 ? std::string(WORDS[n / 100]) : small_number_to_words(n / 100);
    out.append(" sau");
    if (n % 100 != 0) appendWord(out, WORDS[n % 100]);
    return out;
}

// For example 150000 gives "ek lakh pachaas hazaar"; 0 gives empty text, and NUMBER_WORDS supplies
// the zero word.
std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    for (const Scale& s : SCALES) {
        if (n < s.value) continue;
        appendWord(out, small_number_to_words(n / s.value));
        appendWord(out, s.word);
        n %= s.value;
    }
    if (n >= 100) {
        appendWord(out, WORDS[n / 100]);
        appendWord(out, "sau");
        n %= 100;
    }
    if (n != 0) appendWord(out, WORDS[n]);
    return out;
}

// Zero and the minus sign around the speller of positive values.
const NumberWords NUMBER_WORDS = {"shunya", "rhin", unsigned_to_words};

}  // namespace wordshaper::tn::hi
