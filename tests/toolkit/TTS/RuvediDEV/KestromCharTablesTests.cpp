/*
 * Tests the tables and helpers used by Kestrom's text handling. They cover accent folding of Latin
 * letters, subscript bases, spoken names for Greek letters and symbols, and the set of scalars
 * treated as spaces. They also cover the scalar string helpers, the appender that pulls periods
 * and commas onto the word before them, and the top-level-domain list. Several tests pin exact
 * table sizes, and one rebuilds the fold table from this build's decompositions, so any change to
 * a table or to the Unicode data shows up as a count or value mismatch.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/GeneralCategory.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromCharTables.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromScalar.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromStringAppender.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTopLevelDomains.hpp"

namespace tessaphone {
namespace {

namespace T = KestromCharTables;
// Decodes UTF-8 into scalars so a test can index a single precomposed letter with [0].
std::u32string u(std::string_view text) {
    return platform::text::scalars(text);
}

TEST(KestromCharTablesTest, FoldsAreTheDecomposableLettersOutsideLatin1) {
    const auto folds = T::folds();
    // The table holds 442 entries starting at U+00CC, and it is strictly ascending by scalar with
    // no duplicates.
    EXPECT_EQ(folds.size(), 442u);
    EXPECT_EQ(folds.front().scalar, 0x00CCu);
    EXPECT_TRUE(std::is_sorted(folds.begin(), folds.end(),
                               [](const T::Fold& a, const T::Fold& b) { return a.scalar < b.scalar; }));
    EXPECT_TRUE(std::adjacent_find(folds.begin(), folds.end(), [](const T::Fold& a, const T::Fold& b) {
                    return a.scalar == b.scalar;
                }) == folds.end());
    // Ì, Ò, Ý and their small forms, and ÿ, fold because they are missing from the kept Latin-1
    // list, while é and Ü stay as they are. Ł, Đ, Ħ, Œ, ı, ſ and ẞ have no canonical decomposition
    // to an ASCII letter, so they have no fold, and ASCII "a" has none either.
    const std::vector<std::pair<std::string, std::optional<char32_t>>> cases = {
        {"Ā", U'A'},         {"ǒ", U'o'},         {"ḁ", U'a'},         {"ỹ", U'y'},
        {"ÿ", U'y'},         {"Ì", U'I'},         {"Ò", U'O'},         {"Ý", U'Y'},
        {"ì", U'i'},         {"ò", U'o'},         {"ý", U'y'},         {"é", std::nullopt},
        {"Ü", std::nullopt}, {"Ł", std::nullopt}, {"Đ", std::nullopt}, {"Ħ", std::nullopt},
        {"Œ", std::nullopt}, {"ı", std::nullopt}, {"ſ", std::nullopt}, {"ẞ", std::nullopt},
        {"a", std::nullopt},
    };
    for (const auto& [letter, expected] : cases)
        EXPECT_EQ(T::fold(u(letter)[0]), expected) << letter;
}

TEST(KestromCharTablesTest, FoldsAgreeWithTheDecompositionsOfThisBuild) {
    // The committed table against the rule, recomputed with the ICU the build links.
    const std::u32string keptLatin1 = u("ÀÁÂÃÄÅÇÈÉÊËÍÎÏÑÓÔÕÖÙÚÛÜàáâãäåçèéêëíîïñóôõöùúûü");
    ASSERT_EQ(keptLatin1.size(), 46u);
    std::size_t count = 0;
    for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0x00C0, 0x024F}, {0x1E00, 0x1EFF}}) {
        for (char32_t c = first; c <= last; ++c) {
            const std::u32string d = u(platform::text::nfd(platform::text::fromScalar(c)));
            // A scalar folds when its NFD starts with an ASCII letter, is followed only by marks,
            // and is not kept: Ā becomes A plus U+0304, so it folds to A.
            const bool asciiLetter = d.size() >= 2 && d[0] < 0x80 && platform::text::scalar::isAlphabetic(d[0]);
            const bool marksOnly = std::all_of(d.begin() + 1, d.end(), [](char32_t m) {
                return platform::text::isMarkCategory(platform::text::scalar::generalCategory(m));
            });
            // The size check on d guarantees at least one mark, so the all_of never runs over an
            // empty tail.
            const bool folds = asciiLetter && marksOnly && keptLatin1.find(c) == std::u32string::npos;
            EXPECT_EQ(T::fold(c), folds ? std::optional(d[0]) : std::nullopt) << std::hex << static_cast<unsigned>(c);
            count += folds;
        }
    }
    EXPECT_EQ(count, 442u);
}

TEST(KestromCharTablesTest, SubscriptsGreekSymbolsAndSpaceLikeScalars) {
    EXPECT_EQ(T::subscriptBase(U'₂'), U'2');
    EXPECT_EQ(T::subscriptBase(U'₀'), U'0');
    EXPECT_EQ(T::subscriptBase(U'₉'), U'9');
    EXPECT_EQ(T::subscriptBase(U'₊'), U'+');
    EXPECT_EQ(T::subscriptBase(U'₋'), U'-');
    EXPECT_EQ(T::subscriptBase(U'ₓ'), U'x');
    EXPECT_EQ(T::subscriptBase(U'ₜ'), U't');
    EXPECT_EQ(T::subscriptBase(U'ᵢ'), U'i');
    EXPECT_EQ(T::subscriptBase(U'ⱼ'), U'j');
    // Equals, the parentheses, the schwa-like U+2094 and a plain digit have no base.
    for (const char32_t none : {U'₌', U'₍', U'₎', U'ₔ', U'2'})
        EXPECT_EQ(T::subscriptBase(none), std::nullopt);

    EXPECT_EQ(T::greek(U'α'), "alpha");
    EXPECT_EQ(T::greek(U'Ω'), "omega");
    EXPECT_EQ(T::greek(U'ς'), "sigma");
    EXPECT_EQ(T::greek(U'Σ'), "sigma");
    EXPECT_EQ(T::greek(U'μ'), "mu");
    // U+03A2 is an unassigned slot in the Greek block, and a tonos-accented letter has no name.
    EXPECT_EQ(T::greek(0x03A2), std::nullopt);
    EXPECT_EQ(T::greek(U'ά'), std::nullopt);
    int named = 0;
    for (char32_t c = 0x0370; c < 0x0400; ++c)
        named += T::greek(c).has_value();
    EXPECT_EQ(named, 49);  // 24 small, the final sigma and 24 capitals

    // The n-ary summation sign reads "sigma", the same name as the Greek capital.
    EXPECT_EQ(T::symbol(U'∑'), "sigma");
    EXPECT_EQ(T::symbol(U'≤'), "less than or equal to");
    EXPECT_EQ(T::symbol(U'÷'), "divided by");
    EXPECT_EQ(T::symbol(U'+'), std::nullopt);

    std::u32string spaceLike;
    // Scans every scalar below 0x30000 and compares against the exact set, so adding or dropping
    // any space-like scalar fails the test.
    for (char32_t c = 0; c < 0x30000; ++c) {
        if (T::isSpaceLike(c)) spaceLike += c;
    }
    EXPECT_EQ(spaceLike, u("*[]{}·–—•‣←↑→↓◦➜➡"));
}

TEST(KestromScalarTest, Helpers) {
    namespace S = KestromScalar;
    EXPECT_TRUE(S::isAlphanumeric(U'7'));
    EXPECT_TRUE(S::isAlphanumeric(U'é'));
    // Number categories count as alphanumeric along with letters, while connector punctuation and
    // currency signs do not.
    EXPECT_TRUE(S::isAlphanumeric(U'½'));  // other number
    EXPECT_TRUE(S::isAlphanumeric(U'Ⅻ'));  // letter number
    EXPECT_FALSE(S::isAlphanumeric(U'_'));
    EXPECT_FALSE(S::isAlphanumeric(U'$'));
    EXPECT_FALSE(S::isAlphanumeric(U'€'));

    // Trimming removes Unicode whitespace such as the no-break space, em space and ideographic
    // space, not just ASCII.
    EXPECT_EQ(S::trimWhitespace(u("\u00A0 a b\u2003\n")), u("a b"));
    EXPECT_EQ(S::trimWhitespace(u(" \t\u3000")), u(""));
    // split keeps empty fields: two spaces give an empty middle field, empty input gives one empty
    // field, and a lone separator gives two. splitWhitespace drops the empty ones.
    EXPECT_EQ(S::split(u("a  b"), U' '), (std::vector<std::u32string>{u("a"), u(""), u("b")}));
    EXPECT_EQ(S::split(u(""), U' '), (std::vector<std::u32string>{u("")}));
    EXPECT_EQ(S::split(u("/"), U'/'), (std::vector<std::u32string>{u(""), u("")}));
    EXPECT_EQ(S::splitWhitespace(u(" a  b ")), (std::vector<std::u32string>{u("a"), u("b")}));
    EXPECT_EQ(S::ascii(u("Ab1.")), "Ab1.");
    // Any non-ASCII scalar makes the result nullopt.
    EXPECT_EQ(S::ascii(u("café")), std::nullopt);
}

TEST(KestromStringAppenderTest, PeriodsAndCommasPullOntoTheWordBefore) {
    struct Case {
        std::string before;
        char32_t pushed;
        std::string after;
    };
    // Pushing a period or comma removes trailing whitespace and the trailing symbols before it, as
    // in "go..." becoming "go." and "Wait!" becoming "Wait,". A lone "$" goes but "5$" keeps its
    // sign, while quotes, "%" and "#&'+@" stay. Pushing "!" is not pulled onto the word.
    const std::vector<Case> cases = {
        {"Hello ", U',', "Hello,"},
        {"Wait!", U',', "Wait,"},
        {"a (-:; ", U'.', "a."},
        {"x\\^_|`~ ", U'.', "x."},
        {"go...", U'.', "go."},
        {"costs $", U'.', "costs."},  // a lone "$" goes
        {"5$", U'.', "5$."},          // an amount's sign stays
        {"say \"hi\"", U',', "say \"hi\","},
        {"50% ", U',', "50%,"},
        {"#&'+@ ", U'.', "#&'+@."},
        {"é?", U'.', "é."},
        {"?! ", U'.', "."},
        {"Hello ", U'!', "Hello !"},
    };
    for (const auto& c : cases) {
        KestromStringAppender appender{u(c.before)};
        appender.push(c.pushed);
        EXPECT_EQ(platform::text::fromScalars(appender.scalars), c.after) << c.before;
    }
    KestromStringAppender appender;
    // Whitespace pushed into an empty appender adds nothing.
    appender.pushWhitespace();
    EXPECT_TRUE(appender.scalars.empty());
    // pushString applies the same comma pull, so "a ,b" loses its space, and the two pushed
    // whitespaces collapse into one.
    appender.pushString("a ,b");
    appender.pushWhitespace();
    appender.pushWhitespace();
    EXPECT_EQ(appender.scalars, u("a,b "));
}

TEST(KestromStringAppenderTest, EndingTests) {
    auto with = [](std::string_view text) { return KestromStringAppender{u(text)}; };
    // True only for a lone N or n that may be preceded by a non-letter and followed by one period.
    // "in", "N..", "n " and an empty string fail.
    EXPECT_TRUE(with("N").endsWithN());
    EXPECT_TRUE(with("n.").endsWithN());
    EXPECT_TRUE(with("the n").endsWithN());
    EXPECT_TRUE(with("(N").endsWithN());
    EXPECT_FALSE(with("in").endsWithN());
    EXPECT_FALSE(with("N..").endsWithN());
    EXPECT_FALSE(with("n ").endsWithN());
    EXPECT_FALSE(with("").endsWithN());

    // A lone 1, optionally negative and followed by whitespace, counts; a 1 that ends 21, 0.1 or
    // 2,1 does not.
    EXPECT_TRUE(with("1").endsWithOne());
    EXPECT_TRUE(with("-1  ").endsWithOne());
    EXPECT_FALSE(with("21").endsWithOne());
    EXPECT_FALSE(with("0.1").endsWithOne());
    EXPECT_FALSE(with("2,1").endsWithOne());
    EXPECT_FALSE(with("").endsWithOne());

    // Needs a digit followed by at least one whitespace scalar; whitespace alone or after a letter
    // is not enough.
    EXPECT_TRUE(with("20 ").endsWithSpacedDigit());
    EXPECT_TRUE(with("20 \t").endsWithSpacedDigit());
    EXPECT_FALSE(with("20").endsWithSpacedDigit());
    EXPECT_FALSE(with("a ").endsWithSpacedDigit());
    EXPECT_FALSE(with(" ").endsWithSpacedDigit());
}

TEST(KestromTopLevelDomainsTest, ListMatchesTheRootZoneEdition) {
    const auto all = KestromTopLevelDomains::all();
    // The list holds 1438 names, 151 of them internationalised names in XN-- form. It is strictly
    // ascending and uses only upper-case ASCII letters, digits and hyphens.
    EXPECT_EQ(all.size(), 1438u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](std::string_view n) { return n.starts_with("XN--"); }),
              151);
    EXPECT_EQ(all.front(), "AAA");
    EXPECT_EQ(all.back(), "ZW");
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end(), std::greater_equal<>()) == all.end());
    for (const auto name : all) {
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        })) << name;
    }
}

TEST(KestromTopLevelDomainsTest, Contains) {
    // Lookup ignores case and matches the XN-- form of internationalised names.
    for (const char* yes : {"com", "Io", "xn--p1ai", "XN--P1AI", "uk", "ZW", "aaa", "wed"}) {
        EXPECT_TRUE(KestromTopLevelDomains::contains(u(yes))) << yes;
    }
    // These names are absent from the list, so each must be rejected.
    const char* retired[] = {"ABARTH",         "ALFAROMEO",      "AVIANCA",
                             "BANANAREPUBLIC", "BENTLEY",        "CBS",
                             "CITYEATS",       "COMCAST",        "COOKINGCHANNEL",
                             "DABUR",          "DUNLOP",         "ETISALAT",
                             "FIAT",           "FOODNETWORK",    "FRONTDOOR",
                             "GUARDIAN",       "HGTV",           "HOTELES",
                             "KERRYLOGISTICS", "KINDER",         "LANCASTER",
                             "LANCIA",         "LIPSY",          "MASERATI",
                             "MUTUAL",         "NATURA",         "NORTHWESTERNMUTUAL",
                             "OLDNAVY",        "PASSAGENS",      "PRAMERICA",
                             "REDSTONE",       "ROCHER",         "SCA",
                             "SHAW",           "SHOWTIME",       "TIFFANY",
                             "TRAVELCHANNEL",  "VOLKSWAGEN",     "VUELOS",
                             "XFINITY",        "XN--MGBAAKC7DVF"};
    for (const char* no : retired)
        EXPECT_FALSE(KestromTopLevelDomains::contains(u(no))) << no;
    // Local or special names, the empty string, a zero in place of o, the Unicode form of an
    // internationalised name, and an accented name are all rejected.
    for (const char* no : {"localhost", "", "onion", "c0m", "рф", "cöm"}) {
        EXPECT_FALSE(KestromTopLevelDomains::contains(u(no))) << no;
    }
    // Full upper-casing: the dotless i upper-cases to I.
    EXPECT_TRUE(KestromTopLevelDomains::contains(u("ıo")));
}

}  // namespace
}  // namespace tessaphone
