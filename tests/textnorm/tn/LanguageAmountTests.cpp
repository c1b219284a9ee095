// The money helpers the six languages share: where an amount's decimal separator is, how its
// hundredths read, and the Spanish shortening of a final "uno".

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "textnorm/tn/MoneyText.hpp"
#include "textnorm/tn/de/Money.hpp"
#include "textnorm/tn/es/Money.hpp"
#include "textnorm/tn/fr/Money.hpp"

namespace {

namespace tn = wordshaper::tn;

struct AmountCase {
    const char* text;
    bool reads;
    std::int64_t major;
    std::int64_t minor;
};

TEST(LanguageAmounts, GroupSeparatorsAreToldFromTheDecimalOne) {
    const std::vector<AmountCase> cases = {
        {"1.000", true, 1000, 0},  // one separator before exactly three digits groups
        {"1,000", true, 1000, 0},
        {"1.000.000", true, 1000000, 0},  // written more than once: groups
        {"1,000,000.25", true, 1000000, 25},
        {"1.000,50", true, 1000, 50},  // both: the last one is the decimal separator
        {"1,000.50", true, 1000, 50},
        {"1,5", true, 1, 50},
        {"1.05", true, 1, 5},
        {"1,9999", true, 1, 99},  // no rounding past the hundredths
        {",5", true, 0, 50},
        {"1,+5", true, 1, 5},
        {"1,-5", true, 1, -5},
        {"1,x5", false, 0, 0},
        {"1, 5", true, 1, 50},  // the fraction is trimmed
        {"", false, 0, 0},
        {"9223372036854775808", false, 0, 0},
    };
    for (const AmountCase& c : cases) {
        const auto amount = tn::read_amount(c.text, ",.");
        ASSERT_EQ(amount.has_value(), c.reads) << c.text;
        if (!amount) continue;
        EXPECT_EQ(amount->major, c.major) << c.text;
        EXPECT_EQ(amount->minor, c.minor) << c.text;
    }
    // With '.' alone as separator (Hindi, Chinese) a ',' only groups.
    const auto indian = tn::read_amount("1,00,000.50", ".");
    ASSERT_TRUE(indian.has_value());
    EXPECT_EQ(indian->major, 100000);
    EXPECT_EQ(indian->minor, 50);
}

TEST(LanguageAmounts, FormatsNameEachUnitByItsCount) {
    const tn::MoneyLanguage& de = tn::de::money::LANGUAGE;
    const tn::CurrencyInfo euro = {"euro", "euro", "cent", "cent"};
    EXPECT_EQ(de.format_currency(1, -5, euro), "ein euro und minus fuenf cent");
    EXPECT_EQ(de.format_currency(0, 1, euro), "eins cent");
    EXPECT_EQ(tn::parse_amount("1,-5", euro, de).value_or("<none>"), "ein euro und minus fuenf cent");
    const tn::MoneyLanguage& fr = tn::fr::money::LANGUAGE;
    const tn::CurrencyInfo livre = {"livre", "livres", "penny", "pence", true};
    EXPECT_EQ(fr.format_currency(1, 1, livre), "une livre et un penny");
    const tn::MoneyLanguage& es = tn::es::money::LANGUAGE;
    const tn::CurrencyInfo libra = {"libra", "libras", "penique", "peniques", true};
    EXPECT_EQ(es.format_currency(21, 21, libra), "veintiuno libras con veintiun peniques");
}

TEST(LanguageAmounts, SpanishShortensOnlyAFinalUno) {
    namespace es = tn::es::money;
    EXPECT_EQ(es::apocope_uno("uno"), "un");
    EXPECT_EQ(es::apocope_uno("ciento uno"), "ciento un");
    EXPECT_EQ(es::apocope_uno("veintiuno"), "veintiun");
    EXPECT_EQ(es::apocope_uno("un millon"), "un millon");
    EXPECT_EQ(es::apocope_uno("veintiuno mil"), "veintiuno mil");
    EXPECT_EQ(es::apocope_uno("menos uno"), "menos un");
    EXPECT_EQ(es::apocope_uno("ayuno"), "ayuno");
    EXPECT_EQ(es::apocope_uno(""), "");
}

}  // namespace
