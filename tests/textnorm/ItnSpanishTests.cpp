// The Spanish spoken-to-written taggers beyond their case tables (itn/cases/es_*.tsv): the
// faults they must not have, a reference speller's round trip through the number reader, and
// generated inputs.

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ItnSpanishTargets.hpp"
#include "tests/textnorm/EditedInputs.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"
#include "textnorm/itn/es/Date.hpp"
#include "textnorm/itn/es/Decimal.hpp"
#include "textnorm/itn/es/Fraction.hpp"
#include "textnorm/itn/es/Time.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace {

namespace cardinal = wordshaper::itn::es::cardinal;
namespace date = wordshaper::itn::es::date;
namespace decimal = wordshaper::itn::es::decimal;
namespace fraction = wordshaper::itn::es::fraction;
namespace clock = wordshaper::itn::es::time;
using wordshaper::itn::writeDigits;

using wordshaper::testing::show;

// ---------------------------------------------------------------------------------------------
// Reference speller: Spanish words of a value below 10^30, written from the number words' own
// tables (long scale; "mil millones" for a thousand millions).

std::string below100(unsigned n) {
    // kOnes spells 0 to 29 directly because Spanish writes 21–29 as single words ("veintidós"),
    // while 30 and above join a tens word and a ones word with " y "; for example, 47 takes
    // kTens[4 - 3] = "cuarenta" and then kOnes[7] to give "cuarenta y siete".
    static const char* const kOnes[] = {
        "cero",       "uno",        "dos",        "tres",         "cuatro",      "cinco",
        "seis",       "siete",      "ocho",       "nueve",        "diez",        "once",
        "doce",       "trece",      "catorce",    "quince",       "dieciséis",   "diecisiete",
        "dieciocho",  "diecinueve", "veinte",     "veintiuno",    "veintidós",   "veintitrés",
        "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
    // Index 0 is thirty, so a tens digit d is looked up at d - 3.
    static const char* const kTens[] = {"treinta", "cuarenta", "cincuenta", "sesenta",
                                        "setenta", "ochenta",  "noventa"};
    if (n < 30) return kOnes[n];
    std::string out = kTens[n / 10 - 3];
    if (n % 10 != 0) out += std::string(" y ") + kOnes[n % 10];
    return out;
}

// The caller must pass 1 to 999 (0 would give an empty string). Exactly 100 is "cien", while
// 101–199 use "ciento" (105 → "ciento cinco"); an even hundred such as 200 has no remainder and
// gives just "doscientos".
std::string below1000(unsigned n) {  // 1 to 999
    static const char* const kHundreds[] = {"",           "ciento",      "doscientos",
                                            "trescientos", "cuatrocientos", "quinientos",
                                            "seiscientos", "setecientos", "ochocientos",
                                            "novecientos"};
    if (n == 100) return "cien";
    std::string out;
    if (n >= 100) out = kHundreds[n / 100];
    if (n % 100 != 0) out += (out.empty() ? "" : " ") + below100(n % 100);
    return out;
}

// A single thousand is "mil" with no "un" (1001 → "mil uno"), while 2500 → "dos mil quinientos";
// the caller must pass 1 to 999,999.
std::string below1000000(unsigned n) {  // 1 to 999,999
    std::string out;
    const unsigned thousands = n / 1000, rest = n % 1000;
    if (thousands == 1) out = "mil";
    else if (thousands > 1) out = below1000(thousands) + " mil";
    if (rest != 0) out += (out.empty() ? "" : " ") + below1000(rest);
    return out;
}

// Splits n into five base-10^6 groups, groups[0] lowest, and names each upper group with the
// long-scale word for its power of a million. So 10^9 puts 1000 in groups[1] and reads "mil
// millones". Values below 10^30 fit the five groups exactly.
std::string spell(unsigned __int128 n) {
    if (n == 0) return "cero";
    static const char* const kSingular[] = {"millón", "billón", "trillón", "cuatrillón"};
    static const char* const kPlural[] = {"millones", "billones", "trillones", "cuatrillones"};
    unsigned groups[5];
    for (unsigned& g : groups) {
        g = static_cast<unsigned>(n % 1000000);
        n /= 1000000;
    }
    std::string out;
    // Highest group first; zero groups are skipped so 10^12 reads "un billón" with nothing for the
    // empty million group, and a group of exactly 1 takes "un" with the singular name.
    for (int i = 4; i >= 1; --i) {
        if (groups[i] == 0) continue;
        if (!out.empty()) out += " ";
        out += groups[i] == 1 ? std::string("un ") + kSingular[i - 1]
                              : below1000000(groups[i]) + " " + kPlural[i - 1];
    }
    if (groups[0] != 0) out += (out.empty() ? "" : " ") + below1000000(groups[0]);
    return out;
}

// Checks both the number reader and the tagger: the value is compared as digit text, and parse
// must keep single digits as words but write every value from 10 up in digits.
void expectRoundTrip(unsigned __int128 n) {
    const std::string words = spell(n);
    const auto value = cardinal::words_to_number(words);
    ASSERT_TRUE(value.has_value()) << words;
    ASSERT_EQ(writeDigits(*value), writeDigits(static_cast<__int128>(n))) << words;
    const auto written = cardinal::parse(words);
    const std::string expected = n < 10 ? words : writeDigits(static_cast<__int128>(n));
    ASSERT_EQ(show(written), expected) << words;
}

// ---------------------------------------------------------------------------------------------
// Number words

TEST(ItnEsCardinal, ValuesBeyond128BitsGiveNothing) {
    // "mil" multiplies the open group: thirteen of them would pass 2^127.
    std::string thirteen = "mil";
    // Thirteen "mil" make 10^39, above 2^127 (about 1.7 × 10^38); twelve make 10^36, which fits.
    // The same bound is checked through "cuatrillones" (10^24): four "mil" before it give 10^36
    // and five give 10^39.
    for (int i = 1; i < 13; ++i) thirteen += " mil";
    EXPECT_EQ(show(cardinal::words_to_number(thirteen)), "none");
    EXPECT_EQ(show(cardinal::words_to_number("mil mil mil mil mil mil mil mil mil mil mil mil")),
              "1" + std::string(36, '0'));
    EXPECT_EQ(show(cardinal::words_to_number("mil mil mil mil cuatrillones")),
              "1" + std::string(36, '0'));
    EXPECT_EQ(show(cardinal::words_to_number("mil mil mil mil mil cuatrillones")), "none");
    EXPECT_EQ(show(cardinal::parse("menos " + thirteen)), "none");
}

// word_to_digit takes only the words for 0 to 9, with "un" and "una" both giving 1, and does not
// trim. "milla" shows that the heavy-structure check matches whole words, not the prefix "mil".
TEST(ItnEsCardinal, WordToDigitAndHeavyStructure) {
    EXPECT_EQ(cardinal::word_to_digit("cero"), 0);
    EXPECT_EQ(cardinal::word_to_digit("un"), 1);
    EXPECT_EQ(cardinal::word_to_digit("una"), 1);
    EXPECT_EQ(cardinal::word_to_digit("dos"), 2);
    EXPECT_EQ(cardinal::word_to_digit("nueve"), 9);
    EXPECT_FALSE(cardinal::word_to_digit("diez"));
    EXPECT_FALSE(cardinal::word_to_digit(" dos"));
    EXPECT_TRUE(cardinal::contains_heavy_structure("dos\tmillones"));
    EXPECT_TRUE(cardinal::contains_heavy_structure("ciento dos"));
    EXPECT_FALSE(cardinal::contains_heavy_structure("veinte treinta"));
    EXPECT_FALSE(cardinal::contains_heavy_structure("milla"));
}

TEST(ItnEsCardinal, ReferenceSpellingsReadBack) {
    // Every value up to a million is checked exhaustively. Then 20000 values below 10^24 are drawn
    // from a fixed seed, so failures repeat from run to run.
    for (unsigned n = 0; n <= 1000000; ++n) expectRoundTrip(n);
    std::mt19937_64 rng(51);
    unsigned __int128 limit = 1;
    for (int i = 0; i < 24; ++i) limit *= 10;
    for (int i = 0; i < 20000; ++i) {
        // Two 64-bit draws are joined into one 128-bit value before it is reduced below the limit.
        const unsigned __int128 wide =
            (static_cast<unsigned __int128>(rng()) << 64) | static_cast<unsigned __int128>(rng());
        expectRoundTrip(wide % limit);
    }
}

TEST(ItnEsCardinal, WrittenToSpokenSpellingsNeverReadAsAnotherValue) {
    // The written-to-spoken reader spells without accents ("dieciseis", "millon"), which these
    // tables do not hold by design: such a spelling reads as nothing, every other one reads back.
    const std::vector<std::string> unaccented = {"dieciseis", "veintidos", "veintitres",
                                                 "veintiseis", "millon",   "billon",
                                                 "trillon"};
    const auto check = [&](std::int64_t v) {
        const std::string words = wordshaper::tn::es::number_to_words(v);
        const auto value = cardinal::words_to_number(words);
        bool accentless = false;
        for (const auto& u : unaccented) {
            // Each occurrence counts only as a whole word, bounded by the text's ends or spaces,
            // so "millon" inside "millones" is ignored because the next character is 'e'.
            for (std::size_t at = words.find(u); at != std::string::npos; at = words.find(u, at + 1)) {
                const std::size_t end = at + u.size();
                if ((at == 0 || words[at - 1] == ' ') && (end == words.size() || words[end] == ' '))
                    accentless = true;
            }
        }
        if (accentless) ASSERT_FALSE(value.has_value()) << words;
        else ASSERT_EQ(show(value), writeDigits(v)) << words;
    };
    for (std::int64_t v = 0; v <= 100000; ++v) check(v);
    std::mt19937_64 rng(47);
    // Shifting right by one keeps the drawn value non-negative as an int64_t.
    for (int i = 0; i < 2000; ++i) check(static_cast<std::int64_t>(rng() >> 1));
}

// ---------------------------------------------------------------------------------------------
// Decimals

TEST(ItnEsDecimal, DecimalPartAndScaleSuffix) {
    // The surrounding spaces are trimmed and a trailing scale word is split off. Without one, the
    // scale is empty and rest is the whole text.
    auto [rest, scale] = decimal::extract_scale_suffix(" cinco cuatrillones ");
    EXPECT_EQ(rest, "cinco");
    EXPECT_EQ(show(scale), "cuatrillones");
    std::tie(rest, scale) = decimal::extract_scale_suffix("cinco");
    EXPECT_EQ(rest, "cinco");
    EXPECT_FALSE(scale);
}

// ---------------------------------------------------------------------------------------------
// Fractions

TEST(ItnEsFraction, Pieces) {
    // The fraction is written as read, not reduced: twenty twentieths stays 20/20.
    EXPECT_EQ(show(fraction::parse_simple_fraction("veinte vigésimos")), "20/20");
    EXPECT_EQ(show(fraction::parse_denom_unit("una")), "1");
    EXPECT_EQ(show(fraction::parse_denom_unit("diez")), "none");
}

// ---------------------------------------------------------------------------------------------
// Times

TEST(ItnEsTime, HoursBeyond64BitsGiveNothing) {
    // The reader's 128-bit value is never cut to its low bits, and H × 60 − M is checked.
    EXPECT_FALSE(clock::parse_hour_word("dieciocho trillones"));
    // The surrounding spaces are accepted. With a negative minute argument, the expected text
    // holds only the article and the hour.
    EXPECT_EQ(clock::parse_minutes_before(" un cuarto "), 15);
    EXPECT_EQ(clock::format_time("las", 3, -5, std::nullopt, std::nullopt), "las 3");
}

// ---------------------------------------------------------------------------------------------
// Dates

TEST(ItnEsDate, Day) {
    EXPECT_EQ(show(date::parse_day(" primer ")), "1");
}

// ---------------------------------------------------------------------------------------------
// Arbitrary bytes

TEST(ItnEsFuzz, TaggersSurviveArbitraryBytes) {
    // The seeds cover money, time zones, dates, phone numbers, e-mail-like text, measures,
    // ordinals, negative scaled decimals, titles, ranges, an overlong run of "mil", and a seed of
    // multi-byte characters.
    const std::vector<std::string> seeds = {
        "cinco euros con cincuenta céntimos", "las diez menos cinco de la tarde u t c más dos",
        "cinco de mayo de dos mil veinte", "más treinta y cuatro triple cinco extensión doce",
        "ana arroba ce punto de", "dos kilómetros y medio", "(a) vigésima primera",
        "menos uno coma cinco millones", "el señor, usted", "entre dos y tres",
        "mil mil mil mil mil mil mil mil mil mil mil mil mil", "\xC4\xB0 \xE2\x84\xAA Señora"};
    std::mt19937 rng(5151);
    const auto run = [](const std::string& text) { return wordshaper::itn::es::fuzzing::runAll(text); };
    // The fixed seed makes the edited and random inputs the same on each run, and the returned
    // total must be positive.
    EXPECT_GT(wordshaper::testing::runOnEditedSeedsThenRandomBytes(rng, seeds, 3000, run), 0);
}

}  // namespace
