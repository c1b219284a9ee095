// German, Spanish, French, Hindi, Japanese and Chinese sentences through the C interface: an
// amount, a measure and a decimal read in the language with the words around them kept.

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/include/wordshaper.h"
#include "textnorm/tn/Chains.hpp"

namespace {

std::string take(char* text) {
    std::string out = text != nullptr ? text : "(null)";
    vesk_free_string(text);
    return out;
}

struct Sentence {
    const char* lang;
    const char* text;
    const char* spoken;
};

TEST(LanguageTaggersInDriver, SentencesKeepTheWordsAround) {
    const std::vector<Sentence> cases = {
        {"de", "Das kostet 5 € und die Strecke ist 5 km lang, also 2,5 mal mehr.",

         "Das kostet fuenf euro und die Strecke ist fuenf kilometer lang, also zwei komma fuenf mal mehr."},
        {"es", "Cuesta 5 € y la ruta mide 21 km, unas 2,5 veces mas.",
         "Cuesta cinco euros y la ruta mide veintiun kilometros, unas dos coma cinco veces mas."},
        {"fr", "Cela coute 5 € et le trajet fait 1 km, soit 2,5 fois plus.",
         "Cela coute cinq euros et le trajet fait un kilometre, soit deux virgule cinq fois plus."},
        {"hi", "Iski keemat ₹500 hai aur doori 2 h hai, yani 3.5 guna.",
         "Iski keemat paanch sau rupaye hai aur doori do ghante hai, yani teen dashmlav paanch guna."},
        {"ja", "Kore wa ¥1,000 de kyori wa 3 km, 1.5 bai desu.",
         "Kore wa sen en de kyori wa san kiromeetoru, ichi ten go bai desu."},
        {"zh", "Zhe ge ¥1.50 er qie 3 km, 2.5 bei.",
         "Zhe ge yi yuan wu jiao er qie san gongli, er dian wu bei."},
    };
    for (const Sentence& s : cases) {
        EXPECT_EQ(take(vesk_tn_normalize_sentence_lang(s.text, s.lang)), s.spoken)
            << s.lang << ": " << s.text;
    }
}

// The whole text through the language's chain: the first tagger that reads it wins.
TEST(LanguageTaggersInDriver, WholeTextsTakeTheFirstReading) {
    const std::vector<Sentence> cases = {
        {"de", " 3. ", "dritte"},
        {"de", "€1.000", "eintausend euro"},
        {"es", "2,5 millones", "dos coma cinco millones"},
        {"fr", "21e", "vingt et unieme"},
        {"hi", "2 h", "do ghante"},
        {"ja", "第3", "dai san"},
        {"zh", "-2.5%", "fu bai fen zhi er dian wu"},
        {"zh", "12,345", "yi wan er qian san bai si shi wu"},
    };
    for (const Sentence& s : cases) {
        EXPECT_EQ(take(vesk_tn_normalize_lang(s.text, s.lang)), s.spoken) << s.lang << ": " << s.text;
    }
}

// The faults the span search met: words before a suffix sign or a unit, a sign before a suffix
// amount, amounts read a thousand times too small, and a separator leading a number.
TEST(LanguageTaggersInDriver, WordsAndSignsBeforeAnAmountOrMeasureStay) {
    const std::vector<Sentence> cases = {
        {"de", "Das kostet 5 €", "Das kostet fuenf euro"},
        {"de", "Die Strecke ist 5 km lang", "Die Strecke ist fuenf kilometer lang"},
        {"de", "Zahlen Sie $5 € heute", "Zahlen Sie fuenf dollar \xE2\x82\xAC heute"},
        {"de", "Es kostet €1.000.000 heute", "Es kostet eine million euro heute"},
        {"de", "Nur x5 km", "Nur x5 km"},
        {"es", "Son 1.000 € hoy", "Son mil euros hoy"},
        {"ja", "Nedan wa ¥1,000 desu", "Nedan wa sen en desu"},
        {"es", "Mide 3 km, 1,5 veces", "Mide tres kilometros, uno coma cinco veces"},
    };
    for (const Sentence& s : cases) {
        EXPECT_EQ(take(vesk_tn_normalize_sentence_lang(s.text, s.lang)), s.spoken)
            << s.lang << ": " << s.text;
    }
}

// Seeded random texts over the characters these taggers look at (digits, separators, signs,
// currency and unit symbols, scale words, malformed bytes): every number, money and measure
// tagger of the six languages answers or declines, and an answer is words with single spaces.
TEST(LanguageTaggerFaults, SeededRandomTexts) {
    namespace tn = wordshaper::tn;
    using Parse = std::optional<std::string> (*)(std::string_view);
#define NUMBER_TAGGERS(code)                                                                               \
    tn::code::cardinal::parse, tn::code::ordinal::parse, tn::code::decimal::parse, tn::code::money::parse, \
        tn::code::measure::parse
    const Parse taggers[] = {NUMBER_TAGGERS(de), NUMBER_TAGGERS(es), NUMBER_TAGGERS(fr),
                             NUMBER_TAGGERS(hi), NUMBER_TAGGERS(ja), NUMBER_TAGGERS(zh)};
#undef NUMBER_TAGGERS
    const std::vector<std::string> pieces = {"0",
                                             "1",
                                             "2",
                                             "5",
                                             "9",
                                             "00",
                                             "999",
                                             "9223372036854775807",
                                             "99999999999999999999",
                                             ",",
                                             ".",
                                             "-",
                                             "+",
                                             " ",
                                             "\xC2\xA0",
                                             "$",
                                             "\xE2\x82\xAC",
                                             "EUR",
                                             "\xC2\xA3",
                                             "\xC2\xA5",
                                             "\xE2\x82\xB9",
                                             "Rs",
                                             "INR",
                                             "\xE5\x86\x86",
                                             "\xE5\x85\x83",
                                             "\xE7\xAC\xAC",
                                             "\xE2\x82",
                                             "\xFF",
                                             "\x80",
                                             "\xC2\xB0",
                                             "C",
                                             "km",
                                             "km/h",
                                             "m",
                                             "%",
                                             "h",
                                             "st",
                                             "er",
                                             "e",
                                             "o",
                                             "a",
                                             "os",
                                             "vaan",
                                             "millionen",
                                             "mil millones",
                                             "milliard",
                                             "lakh",
                                             "crore",
                                             "man",
                                             "oku",
                                             "wan",
                                             "yi",
                                             "tausend",
                                             "x"};
    std::mt19937 random(47);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 7);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        for (Parse parse : taggers) {
            const auto result = parse(text);
            if (!result) continue;
            EXPECT_FALSE(result->empty()) << "'" << text << "'";
            EXPECT_EQ(result->find("  "), std::string::npos) << "'" << text << "' gave '" << *result << "'";
            EXPECT_NE(result->front(), ' ') << "'" << text << "'";
            EXPECT_NE(result->back(), ' ') << "'" << text << "'";
        }
    }
}

}  // namespace
