/*
 * Checks the written-to-spoken lookup tables and their helpers. It covers the size and sample
 * entries of each language's unit table, how the candidate units of a span are found, whitelist
 * lookup of abbreviations directly and through the tn_normalize drivers, the English address
 * tables, and the digit-spelling, trimming and clock-part helpers. Each table is reached through
 * an accessor such as UNITS() or WHITELIST(), and the tests only read from them. Nothing is shared
 * between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "textnorm/WrittenToSpoken.hpp"
#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/de/Measure.hpp"
#include "textnorm/tn/de/Whitelist.hpp"
#include "textnorm/tn/en/Address.hpp"
#include "textnorm/tn/en/Measure.hpp"
#include "textnorm/tn/en/Whitelist.hpp"
#include "textnorm/tn/es/Measure.hpp"
#include "textnorm/tn/es/Whitelist.hpp"
#include "textnorm/tn/fr/Measure.hpp"
#include "textnorm/tn/fr/Whitelist.hpp"
#include "textnorm/tn/hi/Measure.hpp"
#include "textnorm/tn/hi/Whitelist.hpp"
#include "textnorm/tn/ja/Measure.hpp"
#include "textnorm/tn/ja/Whitelist.hpp"
#include "textnorm/tn/zh/Measure.hpp"
#include "textnorm/tn/zh/Whitelist.hpp"

namespace {

using namespace wordshaper::tn;
using Keys = std::vector<std::string_view>;

// Collects the keys of any range of key/value pairs in the order the range yields them, so
// candidate lists compare as ordered key sequences.
template <class Candidates>
Keys keysOf(const Candidates& candidates) {
    Keys keys;
    for (const auto& [key, info] : candidates) keys.push_back(key);
    return keys;
}

// The sizes are pinned, so adding or removing a unit in any language means updating its count
// here; the Chinese table is the only one with 34 and it has no "%".
TEST(UnitTables, HoldTheirEntries) {
    EXPECT_EQ(en::measure::UNITS().size(), 56u);
    EXPECT_EQ(de::measure::UNITS().size(), 35u);
    EXPECT_EQ(es::measure::UNITS().size(), 35u);
    EXPECT_EQ(fr::measure::UNITS().size(), 35u);
    EXPECT_EQ(hi::measure::UNITS().size(), 35u);
    EXPECT_EQ(ja::measure::UNITS().size(), 35u);
    EXPECT_EQ(zh::measure::UNITS().size(), 34u);
    EXPECT_EQ(en::measure::UNITS().at("°C").plural, "degrees Celsius");
    EXPECT_EQ(en::measure::UNITS().at("psi").singular, "p s i");
    EXPECT_EQ(de::measure::UNITS().at("mi").singular, "meile");
    EXPECT_EQ(de::measure::UNITS().at("mi").plural, "meilen");
    EXPECT_EQ(es::measure::UNITS().at("%").plural, "por ciento");
    EXPECT_EQ(hi::measure::UNITS().at("h").plural, "ghante");
    EXPECT_EQ(ja::measure::UNITS().at("km").spoken, "kiromeetoru");
    EXPECT_EQ(zh::measure::UNITS().count("%"), 0u);
    EXPECT_EQ(zh::measure::UNITS().at("KB").spoken, "qianzi jie");
}

TEST(UnitTables, FindTheCandidateUnitsOfASpan) {
    struct Case {
        const char* span;
        Keys english;
    };
    // A unit after a number normally needs a space: "5m" and "20C" find nothing, while "km" and
    // "%" also match when joined to the digits. "3 sq ft" gives the two-word unit before the
    // one-word unit inside it, and an empty span gives nothing.
    const std::vector<Case> cases = {
        {"5 km", {"km"}},         {"5km", {"km"}},        {"5m", {}},
        {"5 m", {"m"}},           {"100%", {"%"}},        {"100 %", {"%"}},
        {"10 km/h", {"km/h"}},    {"2 kHz", {"kHz"}},     {"3 sq ft", {"sq ft", "ft"}},
        {"20 C", {"C"}},          {"20C", {}},            {"km", {"km"}},
        {"20 °C", {"°C"}},        {"5 m³", {"m³"}},       {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keysOf(en::measure::candidate_units(c.span)), c.english) << c.span;
    }
    // tableCandidates is the generic search over a table accessor; the Chinese table lacks "%", so
    // both spacings find nothing.
    EXPECT_EQ(keysOf(tableCandidates<UnitWord, zh::measure::UNITS>("100%")), Keys{});
    EXPECT_EQ(keysOf(tableCandidates<UnitWord, zh::measure::UNITS>("100 %")), Keys{});
    // A decimal comma in the number does not stop the German table from finding "mi".
    EXPECT_EQ(keysOf(tableCandidates<UnitNames, de::measure::UNITS>("1,5 mi")), Keys{"mi"});
    // As expected here, the letters, the minus sign and the trailing space are dropped, while the
    // dot after "ca" and the number's own dots and comma stay.
    EXPECT_EQ(number_part("ca. -1.234,5 "), ".1.234,5");
    // True only when both parts are all ASCII digits. Two empty parts pass, while a decimal point
    // or a trailing space fails.
    EXPECT_TRUE(en::measure::dimension_digits("10", "20"));
    EXPECT_TRUE(en::measure::dimension_digits("", ""));
    EXPECT_FALSE(en::measure::dimension_digits("1.5", "2"));
    EXPECT_FALSE(en::measure::dimension_digits("1", "2 "));
}

// Every key of the English table, the longest included, reads as its spoken form.
TEST(WhitelistTables, EveryEnglishKeyReadsItsSpokenForm) {
    // Each key of the table must read back its own spoken form, so no entry is shadowed by another
    // or cut short.
    for (const auto& [key, spoken] : en::whitelist::WHITELIST()) {
        EXPECT_EQ(en::whitelist::parse(key), std::string(spoken)) << key;
    }
}

TEST(WhitelistTables, LookUpExactForms) {
    EXPECT_EQ(de::whitelist::WHITELIST().size(), 25u);
    EXPECT_EQ(en::whitelist::WHITELIST().size(), 41u);
    EXPECT_EQ(es::whitelist::WHITELIST().size(), 43u);
    EXPECT_EQ(fr::whitelist::WHITELIST().size(), 23u);
    EXPECT_EQ(hi::whitelist::WHITELIST().size(), 21u);
    EXPECT_EQ(ja::whitelist::WHITELIST().size(), 19u);
    EXPECT_EQ(zh::whitelist::WHITELIST().size(), 19u);
    struct Case {
        std::optional<std::string> (*parse)(std::string_view);
        const char* text;
        std::optional<std::string> expected;
    };
    // Lookup is case-sensitive ("dr.", "u.s." fail) but trims any whitespace, including the
    // ideographic space. Dotted initials are merged with or without inner spaces ("U. S." → "US"),
    // but a single initial or the undotted "USA" is no key.
    const std::vector<Case> cases = {
        {de::whitelist::parse, "Dr.", "doktor"},
        {de::whitelist::parse, "Dr", "doktor"},
        {de::whitelist::parse, "dr.", std::nullopt},
        {de::whitelist::parse, "GmbH", "gesellschaft mit beschraenkter haftung"},
        {fr::whitelist::parse, "No", "numero"},
        {fr::whitelist::parse, "no", "numero"},
        {fr::whitelist::parse, "c.-à-d.", "c'est-a-dire"},
        {fr::whitelist::parse, "c-à-d", "c'est-a-dire"},
        {en::whitelist::parse, "No.", "number"},
        {en::whitelist::parse, "no.", std::nullopt},
        {en::whitelist::parse, "e.g.", "for example"},
        {en::whitelist::parse, " \tDr. \u3000", "doctor"},
        {en::whitelist::parse, "401(k)", "four oh one k"},
        {en::whitelist::parse, "tv", "TV"},
        {en::whitelist::parse, "U.S.A.", "USA"},
        {en::whitelist::parse, "U. S.", "US"},
        {en::whitelist::parse, "U.S", "US"},
        {en::whitelist::parse, "A.", std::nullopt},
        {en::whitelist::parse, "u.s.", std::nullopt},
        {en::whitelist::parse, "Mr. T", std::nullopt},
        {en::whitelist::parse, "USA", std::nullopt},
        {es::whitelist::parse, "Srta", "senorita"},
        {hi::whitelist::parse, "Rs.", "rupaye"},
        {ja::whitelist::parse, "Inc.", "kabushiki gaisha"},
        {zh::whitelist::parse, "etc.", "deng deng"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.parse(c.text), c.expected) << c.text;
    EXPECT_EQ(en::whitelist::merge_initials("U.S.A."), "USA");
    // With no letters between the dots, nothing is merged.
    EXPECT_EQ(en::whitelist::merge_initials(". ."), std::nullopt);
}

TEST(WhitelistTables, TakePartInTheWrittenToSpokenDrivers) {
    // With no language, or with "EN", "eng" or an empty code, the English table answers; "de" and
    // "fr" take their own tables.
    EXPECT_EQ(wordshaper::tn_normalize("  Dr. "), "doctor");
    EXPECT_EQ(wordshaper::tn_normalize_lang("Dr.", "de"), "doktor");
    EXPECT_EQ(wordshaper::tn_normalize_lang("Dr.", "EN"), "doctor");
    EXPECT_EQ(wordshaper::tn_normalize_sentence("Ask Dr. Who"), "Ask doctor Who");
    EXPECT_EQ(wordshaper::tn_normalize_sentence_lang("Ask Dr. Who", "fr"), "Ask docteur Who");
    EXPECT_EQ(wordshaper::tn_normalize_sentence_lang("Ask Dr. Who", "EN"), "Ask doctor Who");
    EXPECT_EQ(wordshaper::tn_normalize_sentence_lang("Ask Dr. Who", "eng"), "Ask doctor Who");
    EXPECT_EQ(wordshaper::tn_normalize_sentence_lang("Ask Dr. Who", ""), "Ask doctor Who");
    // With a span limit of 1 the two tokens "Dr" and "." are never one span, but "Dr" is a key.
    EXPECT_EQ(wordshaper::tn_normalize_sentence_with_max_span("Ask Dr. Who", 1), "Ask doctor. Who");
    // A span limit of 0 behaves like 1.
    EXPECT_EQ(wordshaper::tn_normalize_sentence_with_max_span("Ask Dr. Who", 0), "Ask doctor. Who");
}

TEST(AddressTables, AnswerFromTheirOwnTable) {
    // "NE" is in both the directional and state tables with different meanings, so each lookup
    // must answer from its own map. Suffix keys are case-sensitive: "way" is present but neither
    // "St" nor "ST" is, and "DC" is in none of the three.
    EXPECT_EQ(en::address::SUFFIX().size(), 16u);
    EXPECT_EQ(en::address::DIRECTIONAL().size(), 8u);
    EXPECT_EQ(en::address::STATE().size(), 50u);
    EXPECT_EQ(en::address::DIRECTIONAL().at("NE"), "Northeast");
    EXPECT_EQ(en::address::STATE().at("NE"), "Nebraska");
    EXPECT_EQ(en::address::STATE().at("NH"), "New Hampshire");
    EXPECT_EQ(en::address::SUFFIX().at("way"), "Way");
    EXPECT_EQ(en::address::SUFFIX().count("St"), 0u);
    EXPECT_EQ(en::address::SUFFIX().count("ST"), 0u);
    EXPECT_EQ(en::address::STATE().count("ca"), 0u);
    for (const auto* table : {&en::address::SUFFIX(), &en::address::DIRECTIONAL(), &en::address::STATE()}) {
        EXPECT_EQ(table->count("DC"), 0u);
    }
}

TEST(DigitHelpers, SpellDigitsAndTrimParts) {
    // Only ASCII digits are spelled. The "+", the parentheses and the spaces in "+49 (0)30" are
    // skipped, and an empty text gives no words.
    EXPECT_EQ(spellDigitsWith(EN_DIGITS, "2024"), (Keys{"two", "zero", "two", "four"}));
    EXPECT_EQ(spellDigitsWith(DE_DIGITS, "2024"), (Keys{"zwei", "null", "zwei", "vier"}));
    EXPECT_EQ(spellDigitsWith(DE_DIGITS, "+49 (0)30"), (Keys{"vier", "neun", "null", "drei", "null"}));
    EXPECT_EQ(spellDigitsWith(EN_DIGITS, ""), Keys{});
    EXPECT_EQ(spellDigitsWith(ES_DIGITS, "5"), Keys{"cinco"});
    EXPECT_EQ(spellDigitsWith(JA_DIGITS, "4"), Keys{"yon"});
    EXPECT_EQ(spellDigitsWith(ZH_DIGITS, "0"), Keys{"ling"});
    EXPECT_EQ(spellDigitsWith(HI_DIGITS, "7"), Keys{"saat"});
    EXPECT_EQ(spellDigitsWith(FR_DIGITS, "\u0661\u0662 9"), Keys{"neuf"});  // other scripts are skipped
    // An empty text counts as all digits, matching dimension_digits("", "").
    for (const char* yes : {"", "0815"}) EXPECT_TRUE(all_digits(yes)) << yes;
    for (const char* no : {"12a", "1 2", "\u0661\u0662"}) EXPECT_FALSE(all_digits(no)) << no;
    // Trailing punctuation is removed but a trailing space is not.
    EXPECT_EQ(trim_trailing_marks("2024.!"), "2024");
    EXPECT_EQ(trim_trailing_marks("2024 "), "2024 ");
    EXPECT_EQ(trim_leading_separators(", 5"), "5");
    EXPECT_EQ(remove_thousands_separators("1,000,000"), "1000000");
    EXPECT_EQ(trim_parts({" 12 ", "\t3"}), (Keys{"12", "3"}));
    EXPECT_EQ(house_number_part("oh"), "zero");
    EXPECT_EQ(house_number_part("Oh"), "Oh");
    // Each part is trimmed and read as a uint32_t. An empty part, a colon inside a part, or a
    // value above 4294967295 makes the whole result empty.
    EXPECT_EQ(clock_parts({"12", " 05 "}), (std::vector<std::uint32_t>{12, 5}));
    EXPECT_EQ(clock_parts({"12", ""}), std::nullopt);
    EXPECT_EQ(clock_parts({"4294967295"}), (std::vector<std::uint32_t>{4294967295u}));
    EXPECT_EQ(clock_parts({"4294967296"}), std::nullopt);
    EXPECT_EQ(clock_parts({"1:2"}), std::nullopt);
    // Only ASCII letters are lowered; the accented capitals stay as they are.
    EXPECT_EQ(ascii_lowercased("AbC/ÉÀ"), "abc/ÉÀ");
    EXPECT_EQ(en::electronic::octet_words("10"), "one zero");
    // A non-digit gives an empty word, so "1a" keeps the joining space after "one".
    EXPECT_EQ(en::electronic::octet_words("1a"), "one ");
    EXPECT_EQ(en::electronic::digit_word('x'), "");
}

}  // namespace
