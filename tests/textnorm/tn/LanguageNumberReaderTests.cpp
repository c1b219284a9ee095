// The number readers of German, Spanish, French, Hindi, Japanese and Chinese: every integer from 0
// to 100,000 and a seeded sample of signed 64-bit values (the extremes included) read into words
// of the reader's own tables, single spaces, nothing empty.

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/tn/de/Numbers.hpp"
#include "textnorm/tn/de/Ordinal.hpp"
#include "textnorm/tn/es/Numbers.hpp"
#include "textnorm/tn/fr/Numbers.hpp"
#include "textnorm/tn/hi/Numbers.hpp"
#include "textnorm/tn/ja/Numbers.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace {

// Pairs one language's reader with the pieces its output may be built from; name only labels
// assertion messages.
struct Reader {
    const char* name;
    // Each language's number_to_words is wrapped here so all six readers share one signature over
    // a signed 64-bit value.
    std::function<std::string(std::int64_t)> read;
    // The pieces every word is made of (German compounds are several pieces in one word).
    std::set<std::string> pieces;
};

// Whether the word is a concatenation of pieces.
bool segmentable(const std::string& word, const std::set<std::string>& pieces) {
    // A word that is a single piece needs no segmentation, so most words of the non-German readers
    // return here.
    if (pieces.count(word) != 0) return true;
    // Keyed by the set's address as well as the word, so the readers' sets never share answers;
    // readers() keeps those sets in a static vector, so their addresses stay fixed.
    thread_local std::set<std::pair<const void*, std::string>> known;  // words already segmented
    if (known.count({&pieces, word}) != 0) return true;
    // reach[i] means the first i characters split into pieces. For "einundzwanzig": reach[0] is
    // set, "ein" sets reach[3], "und" sets reach[6], "zwanzig" sets reach[13], which is the word's
    // size, so the word segments.
    std::vector<bool> reach(word.size() + 1, false);
    reach[0] = true;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (!reach[i]) continue;
        for (const auto& p : pieces) {
            // compare clamps its length at the word's end, so a piece running past the end
            // compares unequal and i + p.size() never passes word.size().
            if (word.compare(i, p.size(), p) == 0) reach[i + p.size()] = true;
        }
    }
    // Only successes are cached; a word that fails is walked again on every call.
    if (reach[word.size()]) known.insert({&pieces, word});
    return reach[word.size()];
}

// Empty when the text is pieces of the reader joined by single spaces, else what is wrong.
std::string wellFormed(const std::string& text, const std::set<std::string>& pieces) {
    // The spacing checks belong to spacedWordsFault; segmentable is the test it applies to each
    // word it splits out.
    return wordshaper::testing::spacedWordsFault(
        text, [&](const std::string& word) { return segmentable(word, pieces); });
}

// Builds the pieces from the reader's own word_below_hundred for every n from 0 to 99, plus the
// scale words, instead of listing those words here.
std::set<std::string> hindiPieces() {
    std::set<std::string> pieces = {"sau", "hazaar", "lakh", "crore", "arab", "kharab", "rhin"};
    for (std::uint64_t n = 0; n <= 99; ++n)
        pieces.insert(std::string(wordshaper::tn::hi::word_below_hundred(n)));
    return pieces;
}

const std::vector<Reader>& readers() {
    namespace tn = wordshaper::tn;
    // French lists "-" as a piece, so a hyphenated tens word such as "soixante-douze" segments
    // into "soixante", "-" and "douze"; "ein" and "und" let German compounds such as
    // "einundzwanzig" split.
    static const std::vector<Reader> all = {
        {"de",
         [](std::int64_t v) { return tn::de::number_to_words(v); },
         {"null",       "eins",       "zwei",     "drei",      "vier",      "fuenf",      "sechs",
          "sieben",     "acht",       "neun",     "zehn",      "elf",       "zwoelf",     "dreizehn",
          "vierzehn",   "fuenfzehn",  "sechzehn", "siebzehn",  "achtzehn",  "neunzehn",   "zwanzig",
          "dreissig",   "vierzig",    "fuenfzig", "sechzig",   "siebzig",   "achtzig",    "neunzig",
          "ein",        "und",        "hundert",  "tausend",   "eine",      "million",    "millionen",
          "milliarde",  "milliarden", "billion",  "billionen", "billiarde", "billiarden", "trillion",
          "trillionen", "minus"}},
        {"es",
         [](std::int64_t v) { return tn::es::number_to_words(v); },
         {"cero",         "uno",         "dos",         "tres",        "cuatro",      "cinco",
          "seis",         "siete",       "ocho",        "nueve",       "diez",        "once",
          "doce",         "trece",       "catorce",     "quince",      "dieciseis",   "diecisiete",
          "dieciocho",    "diecinueve",  "veinte",      "veintiuno",   "veintidos",   "veintitres",
          "veinticuatro", "veinticinco", "veintiseis",  "veintisiete", "veintiocho",  "veintinueve",
          "treinta",      "cuarenta",    "cincuenta",   "sesenta",     "setenta",     "ochenta",
          "noventa",      "cien",        "ciento",      "doscientos",  "trescientos", "cuatrocientos",
          "quinientos",   "seiscientos", "setecientos", "ochocientos", "novecientos", "y",
          "mil",          "un",          "millon",      "millones",    "billon",      "billones",
          "trillon",      "trillones",   "menos"}},
        {"fr",
         [](std::int64_t v) { return tn::fr::number_to_words(v); },
         {"zero",    "un",       "deux",     "trois",     "quatre",    "cinq",      "six",      "sept",
          "huit",    "neuf",     "dix",      "onze",      "douze",     "treize",    "quatorze", "quinze",
          "seize",   "vingt",    "trente",   "quarante",  "cinquante", "soixante",  "-",        "vingts",
          "et",      "cent",     "cents",    "mille",     "million",   "millions",  "milliard", "milliards",
          "billion", "billions", "billiard", "billiards", "trillion",  "trillions", "moins"}},
        {"hi", [](std::int64_t v) { return tn::hi::number_to_words(v); }, hindiPieces()},
        {"ja",
         [](std::int64_t v) { return tn::ja::number_to_words(v); },
         {"zero",   "ichi",     "ni",       "san",      "yon",   "go",  "roku",
          "nana",   "hachi",    "kyuu",     "sen",      "hyaku", "juu", "sanzen",
          "hassen", "sanbyaku", "roppyaku", "happyaku", "man",   "oku", "mainasu"}},
        {"zh",
         [](std::int64_t v) { return tn::zh::number_to_words(v); },
         {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu", "qian", "bai", "shi", "wan",
          "zhao", "jing", "fu"}},
    };
    return all;
}

std::vector<std::int64_t> sampleValues() {
    // The smallest value has no positive counterpart in int64, so it and its neighbour are both
    // read.
    std::vector<std::int64_t> values = {std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::min() + 1,
                                        std::numeric_limits<std::int64_t>::max(),
                                        -1,
                                        0,
                                        1};
    // The fixed seed 47 gives the same sample on every run, so a failure repeats.
    std::mt19937_64 random(47);
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t bits = random();
        // A random shift spreads the sample over all sizes: shifted right by 60, a value keeps at
        // most four significant bits, from -8 to 7.
        const int shift = static_cast<int>(random() % 64);  // every magnitude, not only the largest
        values.push_back(static_cast<std::int64_t>(bits) >> shift);
    }
    // The bound max / 10 makes 10^17 the last p, so p * 10 - 1 is at most 10^18 - 1 and never
    // overflows.
    for (std::int64_t p = 1; p <= std::numeric_limits<std::int64_t>::max() / 10; p *= 10) {
        values.push_back(p);
        // Adds the all-nines value of each length, e.g. 999 for p = 100.
        values.push_back(p * 10 - 1);
        values.push_back(-p);
    }
    return values;
}

// ASSERT_TRUE stops at the first fault; the message gives reader, value, reading and fault.
TEST(LanguageNumberReaders, EveryIntegerUpToOneHundredThousandReadsIntoTableWords) {
    for (const Reader& r : readers()) {
        for (std::int64_t v = 0; v <= 100000; ++v) {
            const std::string words = r.read(v);
            const std::string fault = wellFormed(words, r.pieces);
            ASSERT_TRUE(fault.empty()) << r.name << " " << v << ": '" << words << "' " << fault;
        }
    }
}

TEST(LanguageNumberReaders, SampledSigned64BitValuesReadIntoTableWords) {
    for (const Reader& r : readers()) {
        // sampleValues is rebuilt for each reader, and the fixed seed gives each reader the same
        // values.
        for (std::int64_t v : sampleValues()) {
            const std::string words = r.read(v);
            const std::string fault = wellFormed(words, r.pieces);
            ASSERT_TRUE(fault.empty()) << r.name << " " << v << ": '" << words << "' " << fault;
        }
    }
}

TEST(LanguageNumberReaders, TheSmallestValueReadsItsWholeMagnitude) {
    namespace tn = wordshaper::tn;
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    // The French reading keeps hyphens inside tens ("vingt-trois", "soixante-douze") and plural
    // scale words ("trillions").
    EXPECT_EQ(
        tn::fr::number_to_words(MIN),
        "moins neuf trillions deux cent vingt-trois billiards trois cent soixante-douze billions trente-six "
        "milliards huit cent cinquante-quatre millions sept cent soixante-quinze mille huit cent huit");
    EXPECT_EQ(
        tn::hi::number_to_words(MIN),
        "rhin baanbe sau teis sau saintees sau bees kharab chhattees arab pachaasi crore saintaalees lakh "
        "pachahattar hazaar aath sau aath");
    EXPECT_EQ(tn::zh::number_to_words(MIN),
              "fu jiu bai er shi er jing san qian san bai qi shi er zhao san bai liu shi ba yi wu qian si "
              "bai qi shi "
              "qi wan wu qian ba bai ling ba");
    // Only the first 30 characters are compared; the German compound "zweihundert..." runs past
    // them.
    EXPECT_EQ(tn::de::number_to_words(MIN).substr(0, 30), "minus neun trillionen zweihund");
    EXPECT_EQ(tn::es::number_to_words(MIN).substr(0, 30), "menos nueve trillones doscient");
    // Beyond its groups the Japanese reader spells the digits.
    EXPECT_EQ(tn::ja::number_to_words(MIN).substr(0, 28), "mainasu kyuu ni ni san san n");
    // 10^16 reads as "ichi" followed by sixteen "zero" words, one per digit.
    EXPECT_EQ(tn::ja::number_to_words(10000000000000000LL),
              "ichi zero zero zero zero zero zero zero zero zero zero "
              "zero zero zero zero zero zero");
}

TEST(LanguageNumberReaders, GermanMasculineOrdinals) {
    namespace ord = wordshaper::tn::de::ordinal;
    // The ordinal word ends in "ter" for 0, 7, 10 and 19, with "sieben" shortened to "sieb", and
    // in "ster" for 31 and 100.
    EXPECT_EQ(ord::ordinal_word_ter(0), "nullter");
    EXPECT_EQ(ord::ordinal_word_ter(7), "siebter");
    EXPECT_EQ(ord::ordinal_word_ter(10), "zehnter");
    EXPECT_EQ(ord::ordinal_word_ter(19), "neunzehnter");
    EXPECT_EQ(ord::ordinal_word_ter(31), "einunddreissigster");
    EXPECT_EQ(ord::ordinal_word_ter(100), "einhundertster");
    // For 4294967295 the reading starts with separate words, "vier milliarden", before the suffix
    // is reached.
    EXPECT_EQ(ord::ordinal_word_ter(4294967295U).substr(0, 17), "vier milliarden z");
}

}  // namespace
