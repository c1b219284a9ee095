// Sentences and whole texts of every language through the C interface, from the case files
// tn/sentences/<language>_<entry>.tsv (the format: CaseFile.hpp): `sentence` through the
// language's sentence driver, `whole` through its chain on the whole text, `grammar` through its
// stored grammar. Dates, clock times, addresses, amounts, measures and decimals are read in the
// language with the words around them kept. And the taggers' faults on random texts.

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/textnorm/CaseFile.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/include/wordshaper.h"
#include "textnorm/tn/Chains.hpp"

namespace {

using wordshaper::testing::LanguageEntry;

// The entry of the C interface a case file names.
LanguageEntry entryNamed(std::string_view entry) {
    if (entry == "sentence") return vesk_tn_normalize_sentence_lang;
    if (entry == "whole") return vesk_tn_normalize_lang;
    if (entry == "grammar") return vesk_tn_fst;
    return nullptr;
}

class SentenceCases : public ::testing::TestWithParam<std::string> {};

TEST_P(SentenceCases, EveryRowReadsAsExpected) {
    const std::string name = GetParam();
    const std::size_t cut = name.find('_');
    ASSERT_NE(cut, std::string::npos) << name;
    const std::string lang = name.substr(0, cut);
    const LanguageEntry entry = entryNamed(std::string_view(name).substr(cut + 1));
    ASSERT_NE(entry, nullptr) << name;
    wordshaper::testing::expectCaseFile(std::string(TN_SENTENCES_DIR) + "/" + name + ".tsv",
                                        [&](const std::string& text) -> std::optional<std::string> {
                                            return wordshaper::testing::throughLanguage(entry, text, lang.c_str());
                                        });
}

INSTANTIATE_TEST_SUITE_P(Files, SentenceCases,
                         ::testing::ValuesIn(wordshaper::testing::caseFileNames(TN_SENTENCES_DIR)),
                         [](const auto& info) { return info.param; });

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
