// The German and French spoken-to-written taggers beyond their case tables (itn/cases/de_*.tsv,
// fr_*.tsv): the faults they must not have, reference spellers that every reader must read back,
// and generated inputs.

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ItnGermanFrenchTargets.hpp"
#include "tests/textnorm/EditedInputs.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/de/Time.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"
#include "textnorm/itn/fr/Decimal.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace {

namespace decard = wordshaper::itn::de::cardinal;
namespace frcard = wordshaper::itn::fr::cardinal;
using wordshaper::itn::pow10;
using wordshaper::itn::writeDigits;

using wordshaper::testing::normalizeSentence;
using wordshaper::testing::show;

// ---------------------------------------------------------------------------------------------
// Reference spellers, written from the number tables

const std::array<const char*, 20> DE_SMALL = {
    "null",    "eins",     "zwei",     "drei",     "vier",      "fünf",     "sechs",
    "sieben",  "acht",     "neun",     "zehn",     "elf",       "zwölf",    "dreizehn",
    "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
// Slots 0 and 1 stay empty because `deChunk` only indexes this table for 20 and above; smaller
// values come from `DE_SMALL`.
const std::array<const char*, 10> DE_TENS = {"",        "",        "zwanzig", "dreißig", "vierzig",
                                             "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

// 1..999 as one word; `final` is false inside a compound ("ein" rather than "eins" before a scale).
std::string deChunk(int n, bool final) {
    std::string out;
    // A hundreds digit of 1 is written "ein", never "eins". For example, 125 starts "einhundert"
    // and 325 starts "dreihundert"; `n` then keeps only the last two digits.
    if (n >= 100) {
        out += (n / 100 == 1) ? "ein" : DE_SMALL[static_cast<std::size_t>(n / 100)];
        out += "hundert";
        n %= 100;
    }
    // Exact hundreds stop here: 300 gives "dreihundert". A call with 0 gives an empty string.
    if (n == 0) return out;
    if (n < 20) {
        // A lone 1 ends a number as "eins" but is "ein" inside a compound. So 101 spelled final
        // gives "einhunderteins", and as a thousands count gives "einhundertein".
        out += (n == 1 && !final) ? "ein" : DE_SMALL[static_cast<std::size_t>(n)];
    } else {
        if (n % 10 != 0) {
            // Units come before the tens, joined by "und", and a unit of 1 is always "ein": 21
            // gives "einundzwanzig", 45 gives "fünfundvierzig".
            out += (n % 10 == 1) ? "ein" : DE_SMALL[static_cast<std::size_t>(n % 10)];
            out += "und";
        }
        out += DE_TENS[static_cast<std::size_t>(n / 10)];
    }
    return out;
}

// The reference spellers' steps: `spell(i, group)` for each nonzero group of three digits from
// 10^18 (i = 0) down to 10^6 (i = 4); the rest below a million is returned.
template <class Spell>
int spellScaleGroups(__int128 n, Spell spell) {
    // Five groups of three digits each, from 10^18 down to 10^6; the callers' `SCALES` tables use
    // the same order of `i`.
    for (std::size_t i = 0; i < 5; ++i) {
        // i = 0 gives 10^18 and i = 4 gives 10^6.
        const __int128 unit = pow10(18 - 3 * static_cast<int>(i));
        const int group = static_cast<int>(n / unit);
        // Worked example: 2,003,000,450 gives group 2 at 10^9, then group 3 at 10^6, and 450 is
        // left over.
        n %= unit;
        if (group != 0) spell(i, group);
    }
    // What is left is below 10^6, so it fits in an int.
    return static_cast<int>(n);
}

// The words joined by single spaces.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    // The first word gets no leading space, so the words are joined by single spaces with none at
    // either end.
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string deSpell(__int128 n) {
    // Singular and plural of each scale, in the order of `spellScaleGroups`'s `i`.
    static const std::array<std::pair<const char*, const char*>, 5> SCALES = {{
        {"trillion", "trillionen"},
        {"billiarde", "billiarden"},
        {"billion", "billionen"},
        {"milliarde", "milliarden"},
        {"million", "millionen"},
    }};
    std::vector<std::string> words;
    const int below = spellScaleGroups(n, [&](std::size_t i, int group) {
        // A group of exactly 1 is "eine" with the singular scale ("eine million"). Other groups
        // use the final form and the plural: 2·10^6 gives "zwei millionen".
        words.push_back(group == 1 ? "eine" : deChunk(group, true));
        words.push_back(group == 1 ? SCALES[i].first : SCALES[i].second);
    });
    if (below > 0) {
        std::string word;
        // Below a million the spelling is one word. The thousands count is non-final, so 1000
        // gives "eintausend" and 325000 gives "dreihundertfünfundzwanzigtausend".
        if (below >= 1000) word = deChunk(below / 1000, false) + "tausend";
        // The last three digits use the final form: 1001 gives "eintausendeins".
        if (below % 1000 != 0) word += deChunk(below % 1000, true);
        words.push_back(word);
    }
    return joined(words);
}

// Plain words only go up to seize; `frBelow100` builds 17 to 19 as "dix-" plus a unit.
const std::array<const char*, 17> FR_SMALL = {
    "zero", "un",   "deux", "trois",  "quatre", "cinq",     "six",    "sept",  "huit",
    "neuf", "dix",  "onze", "douze",  "treize", "quatorze", "quinze", "seize"};
// Tens only go up to soixante; 70 to 99 are built on soixante and quatre-vingt.
const std::array<const char*, 7> FR_TENS = {"", "", "vingt", "trente", "quarante", "cinquante",
                                            "soixante"};

std::string frBelow100(int n) {
    if (n <= 16) return FR_SMALL[static_cast<std::size_t>(n)];
    // 17 gives "dix-sept".
    if (n < 20) return std::string("dix-") + FR_SMALL[static_cast<std::size_t>(n - 10)];
    if (n < 70) {
        const std::string tens = FR_TENS[static_cast<std::size_t>(n / 10)];
        if (n % 10 == 0) return tens;
        // 21, 31, … 61 take "et": 21 gives "vingt-et-un".
        if (n % 10 == 1) return tens + "-et-un";
        return tens + "-" + FR_SMALL[static_cast<std::size_t>(n % 10)];
    }
    // The seventies are soixante plus 10..19: 71 gives "soixante-et-onze", 72 gives
    // "soixante-douze", 77 gives "soixante-dix-sept".
    if (n < 80) return n == 71 ? "soixante-et-onze" : "soixante-" + frBelow100(n - 60);
    if (n == 80) return "quatre-vingts";
    // After 80 no "et" is used: 81 gives "quatre-vingt-un", 97 gives "quatre-vingt-dix-sept".
    return "quatre-vingt-" + frBelow100(n - 80);
}

// 1..999; `beforeMille` drops the plural of "cents" and "vingts" as in "deux cent mille".
std::string frChunk(int n, bool beforeMille) {
    std::string out;
    if (n >= 100) {
        // A hundreds digit of 1 gives a bare "cent", with no "un" before it.
        if (n / 100 > 1) out = std::string(FR_SMALL[static_cast<std::size_t>(n / 100)]) + " ";
        out += "cent";
        // "cents" is plural only for an exact multiple above one hundred that is not before mille:
        // 200 gives "deux cents", and 200000 gives "deux cent mille".
        if (n % 100 == 0 && n / 100 > 1 && !beforeMille) out += "s";
        n %= 100;
        if (n == 0) return out;
        out += " ";
    }
    std::string rest = frBelow100(n);
    // Eighty before mille loses its s: 80000 gives "quatre-vingt mille".
    if (beforeMille && rest == "quatre-vingts") rest = "quatre-vingt";
    return out + rest;
}

std::string frSpell(__int128 n) {
    static const std::array<const char*, 5> SCALES = {"trillion", "billiard", "billion",
                                                      "milliard", "million"};
    std::vector<std::string> words;
    const int below = spellScaleGroups(n, [&](std::size_t i, int group) {
        // Groups are spelled with `beforeMille` false, so 200·10^6 gives "deux cents millions". A
        // group of 1 gives "un million".
        words.push_back(frChunk(group, false));
        words.push_back(std::string(SCALES[i]) + (group > 1 ? "s" : ""));
    });
    if (below >= 1000) {
        // One thousand is a bare "mille", with no "un" before it; 2000 gives "deux mille".
        if (below / 1000 > 1) words.push_back(frChunk(below / 1000, true));
        words.push_back("mille");
    }
    if (below % 1000 != 0) words.push_back(frChunk(below % 1000, false));
    return joined(words);
}

// Every value 1..1,000,000 and 20,000 random values below 10^21: the reader gives the value back;
// the tagger, which lower-cases the whole span first, gives the digits (single digits excepted:
// see `digitWord`) for every value below 10,000, every 17th above and every random one.
template <class Speller, class Reader, class Tagger, class DigitWord>
void sweep(Speller spell, Reader read, Tagger tag, DigitWord digitWord) {
    // `check` requires the reader to give back exactly `n`. The tagger is only checked when
    // `tagged` is true.
    const auto check = [&](__int128 n, bool tagged) {
        const std::string words = spell(n);
        const auto value = read(words);
        if (!value || *value != n) {
            ADD_FAILURE() << words << " read as " << show(value) << ", not " << writeDigits(n);
            // Each failure returns false, and the loops below stop at the first failure.
            return false;
        }
        if (!tagged) return true;
        const auto written = tag(words);
        // Below 10 the expected result comes from `digitWord`. The German test expects the word
        // itself to come back, and the French test expects no result ("none").
        const std::string expected = n < 10 ? digitWord(n) : writeDigits(n);
        if (show(written) != expected) {
            ADD_FAILURE() << words << " tagged as " << show(written) << ", not " << expected;
            return false;
        }
        return true;
    };
    for (int n = 1; n <= 1000000; ++n)
        if (!check(n, n < 10000 || n % 17 == 0)) return;
    // A fixed seed keeps the random values the same on every run.
    std::mt19937_64 rng(50);
    const auto limit = static_cast<unsigned __int128>(pow10(21));
    for (int i = 0; i < 20000; ++i) {
        // A 128-bit draw is built from two 64-bit draws, then reduced modulo 10^21 and shifted by
        // one, giving values from 1 to 10^21.
        const unsigned __int128 wide =
            (static_cast<unsigned __int128>(rng()) << 64) | static_cast<unsigned __int128>(rng());
        if (!check(static_cast<__int128>(wide % limit) + 1, true)) return;
    }
}

// ---------------------------------------------------------------------------------------------
// German numbers

// Chains of hundreds past the range of 128 bits give no value, never the low bits: forty hundreds
// after "two", and ten hundreds before a trillion (10^20 times a trillion still fits, twice that
// does not).
TEST(ItnDeFrCardinal, HundredChainsPastTheRangeGiveNoValue) {
    // Each language's reader, tagger and number words, so one loop runs the same checks on both
    // languages.
    const struct {
        std::optional<__int128> (*read)(std::string_view);
        std::optional<std::string> (*parse)(std::string_view);
        std::string one, two, hundred, trillions;
    } languages[] = {{decard::words_to_number, decard::parse, "eins", "zwei", "hundert", "trillionen"},
                     {frcard::words_to_number, frcard::parse, "un", "deux", "cent", "trillions"}};
    for (const auto& l : languages) {
        std::string chain = l.two;
        // "two" followed by forty hundreds is 2·10^80, far past 128 bits. Both the reader and the
        // tagger must give none.
        for (int i = 0; i < 40; ++i) chain += " " + l.hundred;
        EXPECT_EQ(show(l.read(chain)), "none") << chain;
        EXPECT_EQ(show(l.parse(chain)), "none") << chain;
        std::string hundreds;
        for (int i = 0; i < 10; ++i) hundreds += " " + l.hundred;
        // 10^20 hundreds times 10^18 is 10^38, which still fits in a signed 128-bit value (at most
        // about 1.7·10^38).
        EXPECT_EQ(show(l.read(l.one + hundreds + " " + l.trillions)), writeDigits(pow10(38))) << l.one;
        // Twice that, 2·10^38, does not fit, so no value is expected.
        EXPECT_EQ(show(l.read(l.two + hundreds + " " + l.trillions)), "none") << l.two;
    }
    const std::string hundreds = " hundert hundert hundert hundert hundert hundert hundert hundert hundert hundert";
    // In German, "tausend" between the chain and "trillionen" gives 2·10^20·10^3·10^18, also past
    // 128 bits.
    EXPECT_EQ(show(decard::words_to_number("zwei" + hundreds + " tausend trillionen")), "none");
}

TEST(ItnDeCardinal, ReferenceSpellingsReadBack) {
    sweep(deSpell, decard::words_to_number, decard::parse,
          [](__int128 n) { return std::string(DE_SMALL[static_cast<std::size_t>(n)]); });
}

// ---------------------------------------------------------------------------------------------
// German time

TEST(ItnDeTime, ClockValuesOutsideTheDayGiveNoValue) {
    // Past 64 bits the clock reader gives no value, never the low bits.
    EXPECT_EQ(show(wordshaper::itn::de::time::parse_time_number("zehn trillionen")), "none");
    // 10^18 fits in 64 bits, while "zehn trillionen" (10^19) is above the largest signed 64-bit
    // value of about 9.22·10^18.
    EXPECT_EQ(show(wordshaper::itn::de::time::parse_time_number("eine trillion")), "1000000000000000000");
}

// ---------------------------------------------------------------------------------------------
// French numbers

TEST(ItnFrCardinal, ReferenceSpellingsReadBack) {
    sweep(frSpell, frcard::words_to_number, frcard::parse,
          [](__int128) { return std::string("none"); });
}

TEST(ItnFrCardinal, WrittenToSpokenNumbersReadBack) {
    std::mt19937_64 rng(47);
    for (int i = 0; i < 2000; ++i) {
        // A 63-bit draw shifted right by 0 to 62 places spreads the values over every magnitude
        // instead of piling them near the top. Zero is skipped because it is not spelled.
        const auto n = static_cast<std::int64_t>(rng() >> 1) >> (rng() % 63);
        if (n == 0) continue;
        const std::string words = wordshaper::tn::fr::number_to_words(n);
        ASSERT_EQ(show(frcard::words_to_number(words)), writeDigits(n)) << words;
    }
}

// ---------------------------------------------------------------------------------------------
// French decimals and ordinals

TEST(ItnFrDecimal, WholeNumbersPast64BitsGiveNoValue) {
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse_integer_part("dix trillions")), "none");
    // 9·10^18 is still below the largest signed 64-bit value, but 10^19 is not.
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse_integer_part("neuf trillions")), "9000000000000000000");
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse("dix trillions virgule cinq")), "none");
    // A scale word after trillions also gives no value.
    EXPECT_EQ(show(wordshaper::itn::fr::decimal::parse("dix trillions millions")), "none");
}

// ---------------------------------------------------------------------------------------------
// Sentences

TEST(ItnDeFrSentences, FrenchNumberBeforeAWord) {
    // The driver's two-word rule writes a French number of 10 or more before any word.
    EXPECT_EQ(normalizeSentence("vingt-deux chats", "fr"), "22 chats");
    // A number below 10 stays a word.
    EXPECT_EQ(normalizeSentence("deux chats", "fr"), "deux chats");
}

TEST(ItnDeFrFuzz, GeneratedInputsThroughEveryTagger) {
    const std::vector<std::string> seeds = {
        "dreihundertfünfundzwanzigtausend", "fünf euro fünfzig", "viertel vor drei u t c",
        "dritter märz zweitausendzwanzig", "zwei drei viertel", "Doktor Müller", "zehn nach acht",
        "quatre-vingt-dix-sept", "cinq euros et cinquante centimes", "quatorze heures trente",
        "dix-neuvième siècle", "trois virgule quatorze", "double vé i grec", "moins dix degrés",
        "ẞ", "İ", " ", "-", "komma", "virgule", "minus", "moins", "hundert", "cent"};
    std::mt19937_64 rng(50);
    const auto run = [](const std::string& text) { return wordshaper::itn::defr::fuzzing::runAll(text); };
    // Each seed is edited, then random bytes are run through every tagger. The test expects a
    // positive count back.
    EXPECT_GT(wordshaper::testing::runOnEditedSeedsThenRandomBytes(rng, seeds, 2000, run), 0);
}

TEST(ItnDeFrSentences, CardinalsInSentences) {
    EXPECT_EQ(normalizeSentence("es waren dreihundertfünfundzwanzigtausend leute da", "de"),
              "es waren 325000 leute da");
    // Below 10 a German number stays a word, like the French one.
    EXPECT_EQ(normalizeSentence("ich habe drei katzen", "de"), "ich habe drei katzen");
    EXPECT_EQ(normalizeSentence("il y a quatre-vingt-dix-sept personnes", "fr"), "il y a 97 personnes");
    EXPECT_EQ(normalizeSentence("j'ai deux chats", "fr"), "j'ai deux chats");
}

}  // namespace
