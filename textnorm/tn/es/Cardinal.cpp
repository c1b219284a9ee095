/*
 * Spells Spanish cardinals. chunk_to_words reads 1 to 999 from three tables. appendBelowMillion
 * adds "mil" with its own chunk before it. unsigned_to_words has the shared appendScaleWords take
 * off the trillon, billon and millon rows, then reads the remainder below a million. NUMBER_WORDS
 * wraps that speller with zero and minus for number_to_words.
 */
#include "textnorm/tn/es/Numbers.hpp"

#include <array>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn::es {

namespace {

// The table is indexed by value. Twenty-one to twenty-nine are single words here, so tens joined
// by "y" begin only at 30.
constexpr std::array<std::string_view, 30> ONES = {
    "cero",         "uno",         "dos",        "tres",        "cuatro",     "cinco",
    "seis",         "siete",       "ocho",       "nueve",       "diez",       "once",
    "doce",         "trece",       "catorce",    "quince",      "dieciseis",  "diecisiete",
    "dieciocho",    "diecinueve",  "veinte",     "veintiuno",   "veintidos",  "veintitres",
    "veinticuatro", "veinticinco", "veintiseis", "veintisiete", "veintiocho", "veintinueve"};
// The index is r / 10 - 3: 30 gives "treinta" and 90 gives "noventa".
constexpr std::array<std::string_view, 7> TENS = {"treinta", "cuarenta", "cincuenta", "sesenta",
                                                  "setenta", "ochenta",  "noventa"};
// The index is n / 100 - 1. Plain 100 returns "cien" before this, so "ciento" appears only with a
// remainder: 101 gives "ciento uno".
constexpr std::array<std::string_view, 9> HUNDREDS = {"ciento",        "doscientos",  "trescientos",
                                                      "cuatrocientos", "quinientos",  "seiscientos",
                                                      "setecientos",   "ochocientos", "novecientos"};
// The rows run from the largest down, 10^18, 10^12 and 10^6, each with a singular and a plural
// name. "un" is passed as the singular count word.
constexpr std::array<ScaleWords, 3> SCALES = {{{1000000000000000000ULL, "trillon", "trillones"},
                                          {1000000000000ULL, "billon", "billones"},
                                          {1000000ULL, "millon", "millones"}}};

// The words of 1 to 999,999 ("mil", "dos mil", "veintiuno mil quinientos").
void appendBelowMillion(std::string& out, std::uint32_t n) {
    // 1000 gives c = 1 and so only "mil". 21500 gives "veintiuno mil quinientos". c stays below
    // 1000 because n is below a million.
    if (n >= 1000) {
        const std::uint32_t c = n / 1000;
        if (c != 1) appendWord(out, chunk_to_words(c));
        appendWord(out, "mil");
        n %= 1000;
    }
    if (n != 0) appendWord(out, chunk_to_words(n));
}

}  // namespace

std::string chunk_to_words(std::uint32_t n) {
    std::string out;
    if (n == 0 || n > 999) return out;
    if (n == 100) return "cien";
    const std::uint32_t r = n % 100;
    if (n >= 100) out.append(HUNDREDS[n / 100 - 1]);
    if (r == 0) return out;
    // 45 gives "cuarenta y cinco", and 40 gives "cuarenta" alone.
    if (r >= 30) {
        appendWord(out, TENS[r / 10 - 3]);
        if (r % 10 != 0) {
            appendWord(out, "y");
            appendWord(out, ONES[r % 10]);
        }
    } else {
        appendWord(out, ONES[r]);
    }
    return out;
}

std::string unsigned_to_words(std::uint64_t n) {
    std::string out;
    // Below 10^6 for every row: 2^64 / 10^18 is 18, and the rows are 10^6 apart.
    appendScaleWords(out, n, SCALES, "un", appendBelowMillion);
    // Reads what the scale rows left over. It is below a million, so the 32-bit cast keeps it
    // whole.
    if (n != 0) appendBelowMillion(out, static_cast<std::uint32_t>(n));
    return out;
}

// Zero and the minus sign around the speller of positive values.
const NumberWords NUMBER_WORDS = {"cero", "menos", unsigned_to_words};

}  // namespace wordshaper::tn::es
