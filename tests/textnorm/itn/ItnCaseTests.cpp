// The spoken-to-written taggers, readers and sentences against their case tables:
// itn/cases/<language>_<class>.tsv, one case a line: the input, a tab, and the expected result or
// <none> (the format: CaseFile.hpp). <language>_sentence runs whole sentences through the C
// interface of that language.

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "platform/text/Unicode.hpp"
#include "tests/textnorm/CaseFile.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/itn/Chains.hpp"
#include "textnorm/itn/Common.hpp"

namespace {

using wordshaper::testing::asText;
using wordshaper::testing::CaseReader;

// A reader of the table named after it: any of the taggers' entry points, its result as text.
#define READS(call) [](const std::string& in) { return asText(call(in)); }

// The code points of a well-formed UTF-8 text.
std::u32string scalars(std::string_view text) {
    // Decodes one code point at a time and advances by its encoded length; the input must be
    // well-formed UTF-8.
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = platform::text::decodeScalar(text, at);
        out.push_back(c.scalar);
        at += c.length;
    }
    return out;
}

// The language pointer is captured by value, so it must outlive the reader; every caller here
// passes a string literal.
CaseReader sentenceIn(const char* lang) {
    return [lang](const std::string& in) { return asText(wordshaper::testing::normalizeSentence(in, lang)); };
}

// The map is built once, on the first call, and keyed by the case file's base name. A file without
// a key fails EveryRowReadsAsExpected, and a key without a file fails EveryReaderHasItsFile.
const std::map<std::string, CaseReader>& readers() {
    namespace itn = wordshaper::itn;
    static const std::map<std::string, CaseReader> table = {
        {"en_cardinal", READS(itn::en::cardinal::parse)},
        {"en_cardinal_reader", READS(itn::en::cardinal::words_to_number)},
        {"en_cardinal_aviation", READS(itn::en::cardinal::words_to_number_aviation)},
        {"en_date", READS(itn::en::date::parse)},
        {"en_date_year", READS(itn::en::date::parse_year_number)},
        {"en_decimal", READS(itn::en::decimal::parse)},
        {"en_electronic", READS(itn::en::electronic::parse)},
        {"en_fraction", READS(itn::en::fraction::parse)},
        {"en_measure", READS(itn::en::measure::parse)},
        {"en_money", READS(itn::en::money::parse)},
        {"en_ordinal", READS(itn::en::ordinal::parse)},
        {"en_punctuation", READS(itn::en::punctuation::parse)},
        {"en_telephone", READS(itn::en::telephone::parse)},
        {"en_time", READS(itn::en::time::parse)},
        {"en_whitelist", READS(itn::en::whitelist::parse)},
        {"en_word", READS(itn::en::word::parse)},
        {"en_expression", READS(wordshaper::testing::normalizeExpression)},

        {"de_cardinal", READS(itn::de::cardinal::parse)},
        {"de_cardinal_reader", READS(itn::de::cardinal::words_to_number)},
        {"de_cardinal_compound", READS(itn::de::cardinal::decompose_compound)},
        {"de_date", READS(itn::de::date::parse)},
        {"de_decimal", READS(itn::de::decimal::parse)},
        {"de_electronic", READS(itn::de::electronic::parse)},
        {"de_fraction", READS(itn::de::fraction::parse)},
        {"de_measure", READS(itn::de::measure::parse)},
        {"de_money", READS(itn::de::money::parse)},
        {"de_ordinal", READS(itn::de::ordinal::parse)},
        {"de_punctuation", READS(itn::de::punctuation::parse)},
        {"de_telephone", READS(itn::de::telephone::parse)},
        {"de_time", READS(itn::de::time::parse)},
        {"de_whitelist", READS(itn::de::whitelist::parse)},

        {"es_cardinal", READS(itn::es::cardinal::parse)},
        {"es_cardinal_reader", READS(itn::es::cardinal::words_to_number)},
        {"es_date", READS(itn::es::date::parse)},
        {"es_decimal", READS(itn::es::decimal::parse)},
        {"es_decimal_part", READS(itn::es::decimal::parse_decimal_part)},
        {"es_electronic", READS(itn::es::electronic::parse)},
        {"es_fraction", READS(itn::es::fraction::parse)},
        {"es_measure", READS(itn::es::measure::parse)},
        {"es_money", READS(itn::es::money::parse)},
        {"es_ordinal", READS(itn::es::ordinal::parse)},
        {"es_punctuation", READS(itn::es::punctuation::parse)},
        {"es_telephone", READS(itn::es::telephone::parse)},
        {"es_time", READS(itn::es::time::parse)},
        {"es_whitelist", READS(itn::es::whitelist::parse)},

        {"fr_cardinal", READS(itn::fr::cardinal::parse)},
        {"fr_cardinal_reader", READS(itn::fr::cardinal::words_to_number)},
        {"fr_date", READS(itn::fr::date::parse)},
        {"fr_decimal", READS(itn::fr::decimal::parse)},
        {"fr_electronic", READS(itn::fr::electronic::parse)},
        {"fr_fraction", READS(itn::fr::fraction::parse)},
        {"fr_measure", READS(itn::fr::measure::parse)},
        {"fr_money", READS(itn::fr::money::parse)},
        {"fr_ordinal", READS(itn::fr::ordinal::parse)},
        {"fr_ordinal_stem", READS(itn::fr::ordinal::reconstruct_cardinal)},
        {"fr_punctuation", READS(itn::fr::punctuation::parse)},
        {"fr_telephone", READS(itn::fr::telephone::parse)},
        {"fr_time", READS(itn::fr::time::parse)},
        {"fr_whitelist", READS(itn::fr::whitelist::parse)},
        {"fr_word", READS(itn::fr::word::parse)},

        {"hi_address", READS(itn::hi::address::process)},
        {"hi_cardinal", READS(itn::hi::cardinal::process)},
        {"hi_cardinal_reader",
         [](const std::string&
                in) { return asText(itn::hi::cardinal::words_to_number(itn::splitWords(in))); }},
        {"hi_date", READS(itn::hi::date::process)},
        {"hi_decimal", READS(itn::hi::decimal::process)},
        {"hi_fraction", READS(itn::hi::fraction::process)},
        {"hi_measure", READS(itn::hi::measure::process)},
        {"hi_money", READS(itn::hi::money::process)},
        {"hi_ordinal", READS(itn::hi::ordinal::process)},
        {"hi_telephone", READS(itn::hi::telephone::process)},
        {"hi_time", READS(itn::hi::time::process)},
        {"hi_whitelist", READS(itn::hi::whitelist::process)},

        {"ja_cardinal", READS(itn::ja::cardinal::replace_kanji_numbers)},
        {"ja_cardinal_reader", READS(itn::ja::cardinal::kanji_to_number)},
        {"ja_date", READS(itn::ja::date::process)},
        {"ja_decimal", READS(itn::ja::decimal::process)},
        {"ja_fraction", READS(itn::ja::fraction::process)},
        {"ja_ordinal", READS(itn::ja::ordinal::process)},
        {"ja_time", READS(itn::ja::time::process)},

        {"zh_cardinal", READS(itn::zh::cardinal::replace_zh_numbers)},
        {"zh_cardinal_reader", READS(itn::zh::cardinal::zh_to_number)},
        {"zh_cardinal_format", READS(itn::zh::cardinal::format_zh_cardinal)},
        {"zh_cardinal_sub_wan",
         [](const std::string& in) { return asText(itn::zh::cardinal::parse_sub_wan(scalars(in))); }},
        {"zh_date", READS(itn::zh::date::process)},
        {"zh_decimal", READS(itn::zh::decimal::process)},
        {"zh_fraction", READS(itn::zh::fraction::process)},
        {"zh_money", READS(itn::zh::money::process)},
        {"zh_ordinal", READS(itn::zh::ordinal::process)},
        {"zh_time", READS(itn::zh::time::process)},
        {"zh_whitelist", READS(itn::zh::whitelist::process)},

        {"en_sentence", sentenceIn("en")},
        {"de_sentence", sentenceIn("de")},
        {"es_sentence", sentenceIn("es")},
        {"fr_sentence", sentenceIn("fr")},
        {"hi_sentence", sentenceIn("hi")},
        {"ja_sentence", sentenceIn("ja")},
        {"zh_sentence", sentenceIn("zh")},
    };
    // The hi_cardinal_reader entry splits the input into words first because its reader takes
    // words, and zh_cardinal_sub_wan passes code points obtained through scalars.
    return table;
}

#undef READS

std::vector<std::string> tableNames() {
    // ITN_CASES_DIR comes from the build. The same list drives both the instantiation of the
    // parameterized test and the check for missing files.
    return wordshaper::testing::caseFileNames(ITN_CASES_DIR);
}

// Each parameter is one case file's base name, without the .tsv extension.
class ItnCases : public ::testing::TestWithParam<std::string> {};

// The ASSERT ends the test before the reader is dereferenced when the name has no entry.
TEST_P(ItnCases, EveryRowReadsAsExpected) {
    const std::string name = GetParam();
    const auto reader = readers().find(name);
    ASSERT_NE(reader, readers().end()) << "no reader for the case file " << name << ".tsv";
    wordshaper::testing::expectCaseFile(std::string(ITN_CASES_DIR) + "/" + name + ".tsv", reader->second);
}

// A reader without its file would silently test nothing.
TEST(ItnCaseFiles, EveryReaderHasItsFile) {
    const auto names = tableNames();
    for (const auto& [name, reader] : readers()) {
        EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end()) << name << ".tsv is missing";
    }
}

// tableNames runs while the tests are being registered, and each file name becomes its test's
// name, so file names must be valid test-name identifiers such as "es_cardinal".
INSTANTIATE_TEST_SUITE_P(Tables, ItnCases, ::testing::ValuesIn(tableNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
