/*
 * Spells non-negative integers as lower-case ASCII German words. Values up to 99 come from fixed
 * tables, with the unit word, then "und", then the tens word, all in one word. Values up to 999
 * add a hundreds prefix to form one compound. Larger values go through the shared scale speller
 * for millions and above and then the thousands step. NUMBER_WORDS hands the positive speller to
 * the signed reader.
 */
#include "textnorm/tn/de/Numbers.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn::de {

namespace {

constexpr std::array<std::string_view, 13> BASIC = {"null",  "eins",  "zwei",   "drei", "vier",
                                                    "fuenf", "sechs", "sieben", "acht", "neun",
                                                    "zehn",  "elf",   "zwoelf"};
constexpr std::array<std::string_view, 7> TEENS = {"dreizehn", "vierzehn", "fuenfzehn", "sechzehn",
                                                   "siebzehn", "achtzehn", "neunzehn"};
constexpr std::array<std::string_view, 8> TENS = {"zwanzig", "dreissig", "vierzig", "fuenfzig",
                                                  "sechzig", "siebzig",  "achtzig", "neunzig"};
// These are the unit forms used inside compounds, so 1 is "ein" here, not "eins". Index 0 is never
// reached, because both callers skip a zero digit.
constexpr std::array<std::string_view, 10> UNIT_PREFIX = {"",      "ein",   "zwei",   "drei", "vier",
                                                          "fuenf", "sechs", "sieben", "acht", "neun"};
constexpr std::array<ScaleWords, 5> SCALES = {{{1000000000000000000ULL, "trillion", "trillionen"},
                                          {1000000000000000ULL, "billiarde", "billiarden"},
                                          {1000000000000ULL, "billion", "billionen"},
                                          {1000000000ULL, "milliarde", "milliarden"},
                                          {1000000ULL, "million", "millionen"}}};

}  // namespace

std::string two_digit_to_words(std::uint32_t n) {
    if (n <= 12) return std::string(BASIC[n]);
    if (n <= 19) return std::string(TEENS[n - 13]);
    if (n > 99) return {};
    const std::string_view tens = TENS[n / 10 - 2];
    if (n % 10 == 0) return std::string(tens);
    // For 37 the parts are "sieben", "und" and "dreissig", giving "siebenunddreissig".
    std::string out(UNIT_PREFIX[n % 10]);
    out.append("und").append(tens);
    return out;
}

std::string chunk_to_words(std::uint32_t n) {
    std::string out;
    if (n == 0 || n > 999) return out;
    // For 101 this gives "einhundert" plus "eins", so "einhunderteins"; for 300 the zero remainder
    // adds nothing.
    if (n >= 100) out.append(UNIT_PREFIX[n / 100]).append("hundert");
    if (n % 100 != 0) out.append(two_digit_to_words(n % 100));
    return out;
}

std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    // Every count stays below 1000: 2^64 / 10^18 is 18.
    appendScaleWords(out, n, SCALES, "eine",
                     [](std::string& words, std::uint32_t c) { appendWord(words, chunk_to_words(c)); });
    if (n >= 1000) {
        const auto c = static_cast<std::uint32_t>(n / 1000);
        const auto r = static_cast<std::uint32_t>(n % 1000);
        // A count of one is "eintausend"; chunk_to_words(1) plus "tausend" would give
        // "einstausend".
        std::string thousands = c == 1 ? std::string("eintausend") : chunk_to_words(c) + "tausend";
        // A remainder of 1 to 99 joins the thousands word: 2021 gives "zweitausendeinundzwanzig".
        if (r >= 1 && r <= 99) {
            thousands.append(two_digit_to_words(r));
            appendWord(out, thousands);
            return out;
        }
        appendWord(out, thousands);
        // A remainder of 100 or more is a separate word, so 2500 gives "zweitausend fuenfhundert".
        if (r >= 100) appendWord(out, chunk_to_words(r));
        return out;
    }
    if (n != 0) appendWord(out, chunk_to_words(static_cast<std::uint32_t>(n)));
    return out;
}

// Zero and the minus sign around the speller of positive values.
const NumberWords NUMBER_WORDS = {"null", "minus", unsigned_to_words};

}  // namespace wordshaper::tn::de
