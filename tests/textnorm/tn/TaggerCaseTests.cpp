// The written-to-spoken taggers against their case tables: tn/cases/<language>_<class>.tsv, one
// case a line: the input, a tab, and the expected reading or <none> (the format: CaseFile.hpp).

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/textnorm/CaseFile.hpp"
#include "textnorm/tn/Chains.hpp"

namespace {

using Tagger = std::function<std::optional<std::string>(std::string_view)>;

// Each key is a case table's file stem, language then class, and also the parameter of its test;
// the value is that class's parse.
const std::map<std::string, Tagger>& taggers() {
    namespace tn = wordshaper::tn;
    // Static, so the map is built once and shared by every test instance and by tableNames.
    static const std::map<std::string, Tagger> table = {
        {"en_cardinal", tn::en::cardinal::parse},   {"en_ordinal", tn::en::ordinal::parse},
        {"en_decimal", tn::en::decimal::parse},     {"en_money", tn::en::money::parse},
        {"en_date", tn::en::date::parse},           {"en_time", tn::en::time::parse},
        {"en_measure", tn::en::measure::parse},     {"en_telephone", tn::en::telephone::parse},
        {"de_telephone", tn::de::telephone::parse}, {"es_telephone", tn::es::telephone::parse},
        {"fr_telephone", tn::fr::telephone::parse}, {"hi_telephone", tn::hi::telephone::parse},
        {"ja_telephone", tn::ja::telephone::parse}, {"zh_telephone", tn::zh::telephone::parse},
        {"en_electronic", tn::en::electronic::parse}, {"en_whitelist", tn::en::whitelist::parse},
        {"de_whitelist", tn::de::whitelist::parse}, {"es_whitelist", tn::es::whitelist::parse},
        {"fr_whitelist", tn::fr::whitelist::parse}, {"hi_whitelist", tn::hi::whitelist::parse},
        {"ja_whitelist", tn::ja::whitelist::parse}, {"zh_whitelist", tn::zh::whitelist::parse},
        {"en_fraction", tn::en::fraction::parse},   {"en_math", tn::en::math::parse},
        {"en_range", tn::en::range::parse},         {"en_roman", tn::en::roman::parse},
        {"en_word", tn::en::word::parse},           {"en_serial", tn::en::serial::parse},
        {"en_address", tn::en::address::parse},
        // German, Spanish, French, Hindi, Japanese and Chinese number taggers.
        {"de_cardinal", tn::de::cardinal::parse},   {"de_ordinal", tn::de::ordinal::parse},
        {"de_decimal", tn::de::decimal::parse},     {"de_money", tn::de::money::parse},
        {"de_measure", tn::de::measure::parse},
        {"es_cardinal", tn::es::cardinal::parse},   {"es_ordinal", tn::es::ordinal::parse},
        {"es_decimal", tn::es::decimal::parse},     {"es_money", tn::es::money::parse},
        {"es_measure", tn::es::measure::parse},
        {"fr_cardinal", tn::fr::cardinal::parse},   {"fr_ordinal", tn::fr::ordinal::parse},
        {"fr_decimal", tn::fr::decimal::parse},     {"fr_money", tn::fr::money::parse},
        {"fr_measure", tn::fr::measure::parse},
        {"hi_cardinal", tn::hi::cardinal::parse},   {"hi_ordinal", tn::hi::ordinal::parse},
        {"hi_decimal", tn::hi::decimal::parse},     {"hi_money", tn::hi::money::parse},
        {"hi_measure", tn::hi::measure::parse},
        {"ja_cardinal", tn::ja::cardinal::parse},   {"ja_ordinal", tn::ja::ordinal::parse},
        {"ja_decimal", tn::ja::decimal::parse},     {"ja_money", tn::ja::money::parse},
        {"ja_measure", tn::ja::measure::parse},
        {"zh_cardinal", tn::zh::cardinal::parse},   {"zh_ordinal", tn::zh::ordinal::parse},
        {"zh_decimal", tn::zh::decimal::parse},     {"zh_money", tn::zh::money::parse},
        {"zh_measure", tn::zh::measure::parse},
        // Dates, clock times and addresses of the six languages.
        {"de_date", tn::de::date::parse},           {"es_date", tn::es::date::parse},
        {"fr_date", tn::fr::date::parse},           {"hi_date", tn::hi::date::parse},
        {"ja_date", tn::ja::date::parse},           {"zh_date", tn::zh::date::parse},
        {"de_time", tn::de::time::parse},           {"es_time", tn::es::time::parse},
        {"fr_time", tn::fr::time::parse},           {"hi_time", tn::hi::time::parse},
        {"ja_time", tn::ja::time::parse},           {"zh_time", tn::zh::time::parse},
        {"de_electronic", tn::de::electronic::parse}, {"es_electronic", tn::es::electronic::parse},
        {"fr_electronic", tn::fr::electronic::parse}, {"hi_electronic", tn::hi::electronic::parse},
        {"ja_electronic", tn::ja::electronic::parse}, {"zh_electronic", tn::zh::electronic::parse},
    };
    return table;
}

class TaggerCases : public ::testing::TestWithParam<std::string> {};

TEST_P(TaggerCases, EveryRowReadsAsExpected) {
    const std::string name = GetParam();
    // at() throws on an unknown name; every parameter comes from tableNames, which only yields
    // keys of this map.
    const Tagger& tagger = taggers().at(name);
    // expectCaseFile reads the table and checks each row through the lambda, which passes the
    // row's input string on to the tagger.
    wordshaper::testing::expectCaseFile(std::string(TN_CASES_DIR) + "/" + name + ".tsv",
                                        [&](const std::string& input) { return tagger(input); });
}

// Only taggers with a case file become parameters, so a tagger without a .tsv gets no test rather
// than a failing one.
std::vector<std::string> tableNames() {
    std::vector<std::string> names;
    for (const auto& [name, tagger] : taggers()) {
        // The temporary ifstream converts to true only when the file opened.
        if (std::ifstream(std::string(TN_CASES_DIR) + "/" + name + ".tsv")) names.push_back(name);
    }
    return names;
}

// The shared date steps through the six date taggers at once: one column per language.
TEST(DateSteps, EachLanguageColumnReadsAsExpected) {
    // Each row holds the input and then one expected reading per language, in the order of
    // languages below.
    const std::string path = std::string(TN_CASES_DIR) + "/date_steps.tsv";
    const auto rows = wordshaper::testing::readCaseFile(path);
    // An unreadable file ends the test here before rows are dereferenced.
    ASSERT_TRUE(rows) << path;
    const char* languages[] = {"de", "es", "fr", "hi", "ja", "zh"};
    for (const auto& row : *rows) {
        // Stops the test at the first row without seven columns, so columns[i + 1] stays in range
        // below.
        ASSERT_EQ(row.columns.size(), 7u) << path << ":" << row.line;
        for (std::size_t i = 0; i < 6; ++i) {
            const auto got = taggers().at(std::string(languages[i]) + "_date")(row.columns[0]);
            EXPECT_EQ(got.value_or("<none>"), row.columns[i + 1])
                << languages[i] << " " << path << ":" << row.line;
        }
    }
    // Checked after the loop, so an empty file, which passes every row check, still fails.
    EXPECT_FALSE(rows->empty()) << path;
}

// The name generator makes each test's suffix its table name, e.g. "en_cardinal".
INSTANTIATE_TEST_SUITE_P(Tables, TaggerCases, ::testing::ValuesIn(tableNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
