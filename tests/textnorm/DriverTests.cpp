#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/TestGrammars.hpp"
#include "textnorm/fst/Driver.hpp"
#include "textnorm/fst/GrammarHolder.hpp"
#include "textnorm/fst/Languages.hpp"

namespace {

using namespace tessaphone::testing;
using namespace wordshaper::fst::driver;
using M = grammars::Mapping;

Field text(std::string name, std::string value) {
    return Field{std::move(name), Val{Val::Kind::text, std::move(value), {}}};
}
Field flag(std::string name) { return Field{std::move(name), Val{Val::Kind::flag, {}, {}}}; }
Field list(std::string name, std::vector<Field> fields) {
    return Field{std::move(name), Val{Val::Kind::list, {}, std::move(fields)}};
}

TEST(TagParser, ReadsTheTokenSyntax) {
    struct Case {
        const char* input;
        std::vector<Field> expected;
    };
    const std::vector<Case> cases = {
        {R"(tokens { name: "I" } tokens { cardinal { integer: "twelve" } })",
         {list("tokens", {text("name", "I")}),
          list("tokens", {list("cardinal", {text("integer", "twelve")})})}},
        // A quoted word keeps its quotes: only a quote followed by a space or the end closes.
        {R"(tokens { name: ""hi"" })", {list("tokens", {text("name", "\"hi\"")})}},
        // A closing quote directly followed by "}" runs on to the next quote before a space.
        {R"(tokens { name: "a"} tokens { name: "b" })",
         {list("tokens", {text("name", "a\"} tokens { name: \"b")})}},
        {R"(money { preserve_order: true integer_part: "five" })",
         {list("money", {flag("preserve_order"), text("integer_part", "five")})}},
        {R"(x { a: "1" } ! y { b: "2" })", {list("x", {text("a", "1")})}},  // stops at "!"
        {"value: unquoted to the end", {text("value", "unquoted to the end")}},
        {"\u3000tokens\u00A0{ name: \"w\" }", {list("tokens", {text("name", "w")})}},
        {"", {}},
        {"}", {}},
    };
    for (const Case& c : cases) {
        TagParser parser(c.input);
        EXPECT_EQ(parser.fields(), c.expected) << c.input;
    }
}

TEST(TagParser, StopsNestingAfterSixtyFourLevels) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "a { ";
        text += "leaf: \"x\" ";
        for (int i = 0; i < depth; ++i) text += "} ";
        return text + "after: \"y\"";
    };
    auto depthOf = [](const std::vector<Field>& fields) {
        int depth = 0;
        const std::vector<Field>* level = &fields;
        while (!level->empty() && level->front().value.kind == Val::Kind::list) {
            level = &level->front().value.list;
            ++depth;
        }
        return depth;
    };
    const std::string sixtyFour = nested(64), sixtyFive = nested(65), deepest = nested(200000);
    TagParser ok(sixtyFour);
    const auto fields = ok.fields();
    EXPECT_EQ(depthOf(fields), 64);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1], text("after", "y"));

    // One level deeper stops everything there, as a character that cannot start a name would.
    TagParser deep(sixtyFive);
    const auto cut = deep.fields();
    EXPECT_EQ(depthOf(cut), 64);
    EXPECT_EQ(cut.size(), 1u);
    TagParser huge(deepest);  // no stack exhaustion
    EXPECT_EQ(depthOf(huge.fields()), 64);
}

TEST(Candidates, FollowTheOrdersAndNesting) {
    const Field a = text("a", "1"), b = text("b", "2"), c = text("c", "3");
    const auto orders = perms({a, b, c});
    ASSERT_EQ(orders.size(), 6u);
    const std::vector<std::vector<Field>> expected = {{a, b, c}, {a, c, b}, {b, a, c},
                                                      {b, c, a}, {c, a, b}, {c, b, a}};
    EXPECT_EQ(orders, expected);
    EXPECT_EQ(permute({a, b, c}),
              (std::vector<std::string>{R"(a: "1" b: "2" c: "3" )", R"(a: "1" c: "3" b: "2" )",
                                        R"(b: "2" a: "1" c: "3" )", R"(b: "2" c: "3" a: "1" )",
                                        R"(c: "3" a: "1" b: "2" )", R"(c: "3" b: "2" a: "1" )"}));
    EXPECT_EQ(permute({a, b, flag("preserve_order")}),
              std::vector<std::string>{R"(a: "1" b: "2" preserve_order: true )"});
    // The serialization of one token, with its double spaces before the closing braces.
    EXPECT_EQ(permute({list("tokens", {list("cardinal", {text("integer", "twelve")})})}),
              std::vector<std::string>{R"( tokens {  cardinal { integer: "twelve"  }  } )"});
    // A nested block without "preserve_order" inside one with it is still permuted; the outer
    // order is fixed, and earlier fields vary slowest.
    const auto nestedCandidates =
        permute({list("m", {flag("preserve_order"), list("n", {a, b}), list("o", {c, text("d", "4")})})});
    ASSERT_EQ(nestedCandidates.size(), 4u);
    EXPECT_EQ(nestedCandidates[0], R"( m { preserve_order: true  n { a: "1" b: "2"  }  o { c: "3" d: "4"  }  } )");
    EXPECT_EQ(nestedCandidates[1], R"( m { preserve_order: true  n { a: "1" b: "2"  }  o { d: "4" c: "3"  }  } )");
    EXPECT_EQ(nestedCandidates[2], R"( m { preserve_order: true  n { b: "2" a: "1"  }  o { c: "3" d: "4"  }  } )");
    // Eight fields have 40,320 orders; the generator makes them one at a time.
    std::vector<Field> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(text("f" + std::to_string(i), "v"));
    EXPECT_EQ(permute(eight, 100000).size(), 40320u);
}

TEST(PostProcessPunct, CopiesTheInputSpacing) {
    struct Case {
        const char* input;
        const char* normalized;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"a (b) c", "a ( b ) c", "a (b) c"},
        {"x-y", "x - y", "x-y"},
        {"a ,b", "a, b", "a ,b"},
        {"It costs $5.50.", "It costs five dollars fifty cents.", "It costs five dollars fifty cents."},
        {"say ``hi''", "say \" hi ''", "say \"hi''"},
        {"no marks", "no  marks", "no marks"},  // spaces collapse, nothing is trimmed
        {" a", " a ", " a "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post_process_punct(c.input, c.normalized), c.expected) << c.input;
    }
}

// Grammars that speak «It costs $5.50.» the way the built-in English ones do.
struct MoneySentence {
    std::string tagged =
        R"(tokens { name: "It" } tokens { name: "costs" } tokens { money { integer_part: "five" )"
        R"(currency_maj: "dollars" fractional_part: "fifty" currency_min: "cents" preserve_order: true } } )"
        R"(tokens { name: "." })";
    std::shared_ptr<const wordshaper::fst::Grammar> classifier =
        grammars::stringMap({M{"It costs $5.50.", tagged}});
    std::shared_ptr<const wordshaper::fst::Grammar> verbalizer = grammars::stringMap({
        M{R"( tokens { name: "It"  } )", "It"},
        M{R"( tokens { name: "costs"  } )", "costs"},
        M{R"( tokens { name: "."  } )", "."},
        M{R"( tokens {  money { integer_part: "five" currency_maj: "dollars" fractional_part: "fifty" currency_min: "cents" preserve_order: true  }  } )",
          "five dollars fifty cents"},
    });
    std::shared_ptr<const wordshaper::fst::Grammar> post =
        grammars::stringMap({M{"It costs five dollars fifty cents .", "It costs five dollars fifty cents."}});
};

TEST(ClassifyVerbalize, SpeaksAMoneySentence) {
    const MoneySentence g;
    EXPECT_EQ(normalize(g.classifier.get(), g.verbalizer.get(), g.post.get(), "It costs $5.50.", " "),
              "It costs five dollars fifty cents.");
    // Without the post grammar the space before the full stop still goes (step 7).
    EXPECT_EQ(normalize(g.classifier.get(), g.verbalizer.get(), nullptr, "It costs $5.50.", " "),
              "It costs five dollars fifty cents.");
    // The empty separator of Japanese and Chinese joins tokens directly.
    EXPECT_EQ(normalize(g.classifier.get(), g.verbalizer.get(), nullptr, "It costs $5.50.", ""),
              "Itcostsfive dollars fifty cents.");
    // A text the classifier rejects comes back byte for byte; so does any text without grammars.
    EXPECT_EQ(normalize(g.classifier.get(), g.verbalizer.get(), g.post.get(), "  Other  text ", " "),
              "  Other  text ");
    EXPECT_EQ(normalize(nullptr, nullptr, nullptr, "It costs $5.50.", " "), "It costs $5.50.");
}

TEST(ClassifyVerbalize, TriesOrdersUntilOneIsAcceptedAndDropsRejectedTokens) {
    // The verbalizer accepts only the fourth order (b, c, a) of the date block.
    const auto classifier = grammars::stringMap({M{"d", R"(tokens { date { a: "1" b: "2" c: "3" } } tokens { time { h: "9" } } tokens { name: "w" })"}});
    const auto verbalizer = grammars::stringMap({
        M{R"( tokens {  date { b: "2" c: "3" a: "1"  }  } )", "the date"},
    });
    // The time block is rejected and vanishes; the plain word the verbalizer rejects is kept.
    EXPECT_EQ(normalize(classifier.get(), verbalizer.get(), nullptr, "d", " "), "the date w");
}

TEST(ClassifyVerbalize, GivesUpOnATokenAfter5040Candidates) {
    std::vector<Field> eight;
    std::string block = "tokens { big { ";
    for (int i = 0; i < 8; ++i) {
        eight.push_back(text("f" + std::to_string(i), "v"));
        block += "f" + std::to_string(i) + ": \"v\" ";
    }
    block += "} }";
    const auto candidates = permute({list("tokens", {list("big", eight)})}, 5041);
    ASSERT_EQ(candidates.size(), 5041u);
    const auto classifier = grammars::stringMap({M{"x", block}});
    const auto lastTried = grammars::stringMap({M{candidates[5039], "spoken"}});
    EXPECT_EQ(normalize(classifier.get(), lastTried.get(), nullptr, "x", " "), "spoken");
    const auto beyond = grammars::stringMap({M{candidates[5040], "spoken"}});
    EXPECT_EQ(normalize(classifier.get(), beyond.get(), nullptr, "x", " "), "");
}

// Eight threads make the first English calls at once: the number of faults found (builds other
// than exactly one per grammar, a wrong sentence), each described on the error stream.
int concurrentFirstCallFaults() {
    namespace fst = wordshaper::fst;
    const fst::LanguageGrammars& english = *fst::grammarsOf("en");
    const std::vector<fst::GrammarHolder*> holders = {&english.classify, &english.verbalize, english.post};
    int faults = 0;
    for (fst::GrammarHolder* holder : holders) {
        if (holder->builds() != 0) {
            std::fprintf(stderr, "%s was built before the first call\n", holder->name().c_str());
            ++faults;
        }
    }
    std::vector<std::string> results(8);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&results, &english, t] { results[t] = english.normalize("It costs $5.50."); });
        }
    }
    for (const auto& r : results) {
        if (r != "It costs five dollars fifty cents.") {
            std::fprintf(stderr, "a call gave \"%s\"\n", r.c_str());
            ++faults;
        }
    }
    for (fst::GrammarHolder* holder : holders) {
        if (holder->builds() != 1 || holder->get() == nullptr) {
            std::fprintf(stderr, "%s: %d builds, error \"%s\"\n", holder->name().c_str(), holder->builds(),
                         holder->error().c_str());
            ++faults;
        }
    }
    std::fflush(stderr);
    return faults;
}

// In a fresh process, so that the calls are the first of the process.
TEST(GrammarEntries, ConcurrentFirstCallsBuildEachGrammarOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(concurrentFirstCallFaults() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
