/*
 * Checks KestromTextRewriter at two levels. rewriteText is the driver that rewrites a whole line
 * piece by piece, and the other tests call single rules (dashedDigits, emails, urls,
 * abbreviations, elongations) directly; each rule returns nullopt when it declines. Some inputs a
 * rule declines are also sent through the driver to show which later rewriting reads them instead.
 */
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextRewriter.hpp"

namespace tessaphone {
namespace {

namespace R = KestromTextRewriter;
using Text = std::optional<std::string>;
// Turns UTF-8 test text into Unicode scalars, the form every rule takes.
std::u32string w(const std::string& text) {
    return platform::text::scalars(text);
}
// Runs the whole driver and returns its UTF-8 result.
std::string rewrite(const std::string& text) {
    return R::rewriteText(w(text));
}

struct Case {
    std::string input;
    std::string expected;
};

// Streams the input into each failure so the failing row is named.
void expectRewrites(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(rewrite(c.input), c.expected) << c.input;
}

// Each row is tagged with the rule expected to handle it. "$5 million." shows a two-word amount,
// where the unit moves after the scale word and the full stop stays at the end.
TEST(KestromTextRewriterTest, RulesInDriverOrder) {
    expectRewrites({
        {"$5 million.", "5 million dollars."},  // two-word amount
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},  // digitRun
        {"ending in -4242.", "ending in four two four two."},                                 // endingIn
        {"Lt Col.", "Lieutenant Colonel."},                                                   // Lt Col
        {"1,500,000", "1 million 500 thousand"},                                              // numbers
        {"$1.50", "1 dollar and 50 cents"},                                                   // currency
        {"555-123-4567", "555 123 4 5 6 7"},                                                  // dashedDigits
        {"jane.doe@mail.example.io", "jane dot doe at mail dot example dot I-O"},             // emails
        {"www.example.com", "W-W-W dot example dot com"},                                     // urls
        {"Jan.", "January"},                                                                  // abbreviations
        {"Sooo!", "So!"},                                                                     // elongations
        {"and/or", "and or"},                                                                 // spellSymbols
    });
}

// Spacing is kept as it came, so a double space survives. Lt becomes Lieutenant even without Col,
// and a scale word counts only in lower case. A digit run or ending-in code stops at the word that
// ends it, so the words after it are left for the other rules.
TEST(KestromTextRewriterTest, DriverEdges) {
    expectRewrites({
        {"", ""},
        {"plain words stay", "plain words stay"},
        {"a  b", "a  b"},  // empty pieces are kept
        {"Lt", "Lieutenant"},
        {"Col", "Col"},
        {"Lt Colonel", "Lieutenant Colonel"},  // "Lt" alone, then a word no rule takes
        {"$5 Million", "5 dollars Million"},   // scale words are lower-case
        {"€2.5 billion, he said", "2 point 5 billion euros, he said"},
        {"$x million", "$x million"},  // withScale declines: no two-word amount
        {"It costs $5.", "It costs 5 dollars."},
        {"call 020 7946 now", "call zero two zero, seven nine four six now"},
        {"card ends in -1234, ok", "card ends in one two three four, ok"},
        {"in 1999 2000", "in 1999 2000"},
    });
}

// dashedDigits spells any four-digit group digit by digit and reads underscores aloud. With dashes
// it declines date-shaped input, a lone pair like 1-2, empty groups, a leading or trailing dash
// and groups holding letters. 0-0-0 is taken because a day of 0 is no date.
TEST(KestromTextRewriterTest, DashedDigits) {
    const std::vector<std::pair<std::string, Text>> cases = {
        {"555-123-4567", "555 123 4 5 6 7"},
        {"1_000_000", "1 underscore 000 underscore 000"},
        {"12-34-56", "12 34 56"},
        {"12-34-56.", "12 34 56."},
        {"2024-01-15", std::nullopt},  // dates are left alone
        {"15-01-2024", std::nullopt},
        {"01-15-24", std::nullopt},
        {"2024_01_15", "2 0 2 4 underscore 01 underscore 15"},  // an underscore is never a date
        {"1-2", std::nullopt},
        {"-12-34", std::nullopt},
        {"12--34", std::nullopt},
        {"12-34-", std::nullopt},
        {"12-3a-56", std::nullopt},
        {"0-0-0", "0 0 0"},  // a day of 0 is no date
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(R::dashedDigits(w(input)), expected) << input;
}

// emails needs a non-empty local part, an @ and a domain with a dot, and keeps trailing
// punctuation. The last label is spelled with hyphens for io, zz and c3 but read as a word for com
// and org. A path after the domain or a non-ASCII letter declines.
TEST(KestromTextRewriterTest, Emails) {
    const std::vector<std::pair<std::string, Text>> cases = {
        {"jane.doe@mail.example.io", "jane dot doe at mail dot example dot I-O"},
        {"jane.doe@mail.example.io.", "jane dot doe at mail dot example dot I-O."},
        {"a+b_c-d@x-y.org", "a plus b underscore c dash d at x dash y dot org"},
        {"a..b@x.com", "a dot dot b at x dot com"},
        {"bob@example.zz", "bob at example dot Z-Z"},  // the last label is not checked
        {"bob@x.c3", "bob at x dot C-3"},
        {"bob@example.com!?", "bob at example dot com!?"},
        {"@example.com", std::nullopt},
        {"bob@localhost", std::nullopt},
        {"bob@example.com/x", std::nullopt},
        {"bøb@example.com", std::nullopt},
        {"bob@", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(R::emails(w(input)), expected) << input;
    // Inputs that emails declines still reach the driver, where @ and the dots are read out.
    expectRewrites({{"bob@localhost", "bob at localhost"},
                    {"@home", "at home"},
                    {"@example.com", "at example dot com"}});
}

// urls takes a lower-case http or https scheme or a bare domain with a recognised ending, spelling
// the scheme, www and short labels letter by letter. A mixed-case ending is declined without a
// scheme and accepted with one. File endings, queries, fragments, underscores, unknown endings and
// a dot at either end are declined.
TEST(KestromTextRewriterTest, Urls) {
    const std::vector<std::pair<std::string, Text>> cases = {
        {"example.com", "example dot com"},
        {"example.io", "example dot I-O"},
        {"https://www.example.co.uk/my-page.",
         "H-T-T-P-S colon slash slash W-W-W dot example dot C-O dot U-K slash M-Y dash page."},
        {"http://example.com", "H-T-T-P colon slash slash example dot com"},
        {"HTTP://example.com", std::nullopt},  // only lower-case schemes
        {"www.Example.Com", "W-W-W dot Example dot Com"},
        {"hello.World", std::nullopt},
        {"hello.WORLD", "hello dot WORLD"},
        {"https://hello.World", "H-T-T-P-S colon slash slash hello dot World"},
        {"example.notatld", std::nullopt},
        {"example.com/file.html", std::nullopt},
        {"example.com?q=1", std::nullopt},
        {"example.com#top", std::nullopt},
        {"my_site.com", std::nullopt},
        {"web2.0.com", "web 2 dot 0 dot com"},
        {"bücher.de/straße", "bücher dot D-E slash straße"},
        {"com", std::nullopt},
        {".com", std::nullopt},
        {"e.g.", std::nullopt},
        {"end.", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(R::urls(w(input)), expected) << input;
}

// Matching is case-sensitive. Some abbreviations take the full stop or not (Lt., Sgt), month names
// need it, and punctuation after the stop is kept. Dr., lower-case jan. and a lone Col are
// declined.
TEST(KestromTextRewriterTest, Abbreviations) {
    const std::vector<std::pair<std::string, Text>> cases = {
        {"Jan.", "January"},   {"Jan.,", "January,"},  {"Sept.", "September"}, {"w/o", "without"},
        {"W/", "With"},        {"Lt.", "Lieutenant"},  {"Sgt", "Sergeant"},    {"vs.!", "versus!"},
        {"Dr.", std::nullopt}, {"jan.", std::nullopt}, {"Jan", std::nullopt},  {"Col", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(R::abbreviations(w(input)), expected) << input;
}

// A letter repeated three or more times collapses to one (cooool becomes col, aaa becomes a). A
// pair such as the oo in ooh is left alone, and all-capitals words, hyphenated words, zzz and
// Yesss are declined.
TEST(KestromTextRewriterTest, Elongations) {
    const std::vector<std::pair<std::string, Text>> cases = {
        {"Sooo!", "So!"},       {"heyyy", "hey"},           {"cooool", "col"},     {"Yesss", std::nullopt},
        {"good", std::nullopt}, {"AAAH", std::nullopt},     {"aaa", "a"},          {"ahhhh...", "ah..."},
        {"wooow", "wow"},       {"soooo-so", std::nullopt}, {"ooh", std::nullopt}, {"whoooaaa", "whoa"},
        {"Noooo", "No"},        {"zzz", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(R::elongations(w(input)), expected) << input;
}

// A slash between words becomes a space, but unit pairs, one-letter pieces, digits and
// abbreviations keep theirs. + and @ are read aloud wherever they fall, including inside words and
// after a currency amount.
TEST(KestromTextRewriterTest, SlashesPlusAndAt) {
    expectRewrites({
        {"and/or", "and or"},
        {"he/she/they,", "he she they,"},
        {"km/h", "km/h"},
        {"mg/dL", "mg/dL"},
        {"a/b", "a/b"},  // pieces of one letter stay
        {"24/7", "24/7"},
        {"Jan./Feb.", "Jan./Feb."},
        {"A+B", "A plus B"},
        {"C++", "C plus plus"},
        {"me@home", "me at home"},
        {"+", "plus"},
        {"5+5", "5 plus 5"},
        {"$5+tax", "5 dollars plus tax"},
    });
}

}  // namespace
}  // namespace tessaphone
