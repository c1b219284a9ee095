/*
 * Tests the text normaliser's C interface through its exported functions. Each result string is
 * copied and released through take. textFunctions lists every text entry point, so argument checks
 * and whitespace handling are tried on all of them in one loop. The fixture clears the
 * process-wide rule table before and after each test, because rules added by one test would change
 * the next test's outputs. The last test makes allocation fail around four calls and checks that
 * each one reports failure by its return value and one log line, while the rule table stays as it
 * was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/textnorm/FailingAllocation.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

using tessaphone::testing::FailingAllocation;
using tessaphone::testing::RecordingLogSink;

// A returned string, released with vesk_free_string; nullopt for NULL.
std::optional<std::string> take(char* result) {
    // NULL maps to nullopt so that a failed call compares unequal to any expected string instead
    // of being read.
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    // The copy is made before the release, because the returned buffer must be given back through
    // vesk_free_string.
    vesk_free_string(result);
    return copy;
}

// Every text function, with its other arguments fixed.
struct TextFunction {
    const char* name;
    // Takes a language for every entry. The lambdas for functions without one ignore it, and those
    // with options pass fixed values, such as a span limit of 0 or 3.
    std::function<char*(const char* text, const char* lang)> call;
};

std::vector<TextFunction> textFunctions() {
    return {
        {"vesk_normalize", [](const char* t, const char*) { return vesk_normalize(t); }},
        {"vesk_normalize_with_options", [](const char* t, const char*) { return vesk_normalize_with_options(t, 1, 1); }},
        {"vesk_normalize_sentence", [](const char* t, const char*) { return vesk_normalize_sentence(t); }},
        {"vesk_normalize_sentence_lang", [](const char* t, const char* l) { return vesk_normalize_sentence_lang(t, l); }},
        {"vesk_normalize_sentence_with_options", [](const char* t, const char*) { return vesk_normalize_sentence_with_options(t, 0, 0, 0); }},
        {"vesk_tn_normalize", [](const char* t, const char*) { return vesk_tn_normalize(t); }},
        {"vesk_tn_normalize_lang", [](const char* t, const char* l) { return vesk_tn_normalize_lang(t, l); }},
        {"vesk_tn_normalize_sentence", [](const char* t, const char*) { return vesk_tn_normalize_sentence(t); }},
        {"vesk_tn_normalize_sentence_lang", [](const char* t, const char* l) { return vesk_tn_normalize_sentence_lang(t, l); }},
        {"vesk_tn_normalize_sentence_with_max_span", [](const char* t, const char*) { return vesk_tn_normalize_sentence_with_max_span(t, 0); }},
        {"vesk_tn_normalize_sentence_with_max_span_lang", [](const char* t, const char* l) { return vesk_tn_normalize_sentence_with_max_span_lang(t, l, 3); }},
        {"vesk_tn_fst", [](const char* t, const char* l) { return vesk_tn_fst(t, l); }},
    };
}

class CInterface : public ::testing::Test {
protected:
    // Rules live in library state shared by every call, so each test starts and ends with none.
    void SetUp() override { vesk_clear_rules(); }
    void TearDown() override { vesk_clear_rules(); }
};

TEST_F(CInterface, BadArgumentsGiveNull) {
    for (const auto& f : textFunctions()) {
        // Every function must return NULL for a null text and for malformed UTF-8 bytes, including
        // a sequence cut off at the end of the text.
        EXPECT_EQ(f.call(nullptr, "en"), nullptr) << f.name;
        EXPECT_EQ(f.call("caf\xC3", "en"), nullptr) << f.name << ": truncated UTF-8";
        EXPECT_EQ(f.call("\xFF\xFE text", "en"), nullptr) << f.name;
    }
    // Only these five take a language argument; each is looked up by name in textFunctions and
    // must reject a null or malformed code.
    for (const char* name : {"vesk_normalize_sentence_lang", "vesk_tn_normalize_lang",
                             "vesk_tn_normalize_sentence_lang",
                             "vesk_tn_normalize_sentence_with_max_span_lang", "vesk_tn_fst"}) {
        for (const auto& f : textFunctions()) {
            if (std::string(f.name) != name) continue;
            EXPECT_EQ(f.call("text", nullptr), nullptr) << name;
            EXPECT_EQ(f.call("text", "e\x80"), nullptr) << name;
        }
    }
    // vesk_tn_fst rejects codes outside its exact lower-case list, unlike
    // vesk_normalize_sentence_lang, which in OptionsAndSpanLimits treats "EN", "eng" and "" as
    // English.
    for (const char* code : {"EN", "eng", "", "e", "xx", "En"}) {
        EXPECT_EQ(vesk_tn_fst("text", code), nullptr) << code;
    }
}

TEST_F(CInterface, TextsComeBackTrimmedOrRebuilt) {
    for (const auto& f : textFunctions()) {
        const std::string name = f.name;
        // There are three behaviours. vesk_tn_fst returns the text untouched, the sentence
        // functions trim the ends and collapse inner whitespace to one space, and the rest trim
        // the ends only. For "  plain   words\t" that gives the input itself, "plain words" and
        // "plain   words".
        const bool sentence = name.find("sentence") != std::string::npos;
        const char* expected = name == "vesk_tn_fst" ? "  plain   words\t"
                               : sentence             ? "plain words"
                                                      : "plain   words";
        EXPECT_EQ(take(f.call("  plain   words\t", "en")), expected) << name;
        if (sentence) {
            // For the sentence functions, a text of only spaces becomes an empty string, not NULL.
            EXPECT_EQ(take(f.call("   ", "de")), "") << name;
        }
    }
    EXPECT_EQ(take(vesk_normalize_sentence("Hi, (there)!")), "Hi, (there)!");
    // Sentence normalisation inserts a space between a closing parenthesis and a letter right
    // after it, but leaves the parenthesis alone before punctuation.
    EXPECT_EQ(take(vesk_normalize_sentence("x)y")), "x) y");
    // Only the tn sentence function turns an opening double backquote into a double quote; the
    // closing pair of apostrophes, and the non-sentence tn function, keep theirs.
    EXPECT_EQ(take(vesk_tn_normalize_sentence("a ``quote'' b")), "a \"quote'' b");
    EXPECT_EQ(take(vesk_tn_normalize("a ``quote''")), "a ``quote''");
    // Every accepted grammar code answers (without grammars: the text as it came).
    for (const char* code : {"en", "zh", "ja", "fr", "es", "de", "hi"}) {
        EXPECT_EQ(take(vesk_tn_fst("It costs $5.50.", code)), "It costs $5.50.") << code;
    }
}

TEST_F(CInterface, RulesVersionAndRelease) {
    EXPECT_EQ(vesk_rule_count(), 0u);
    // Rule phrases are matched without regard to case, so the second call replaces the first. The
    // four calls with a null or malformed argument are ignored, leaving one rule, which applies to
    // any casing of its phrase.
    vesk_add_rule("Open Paren", "(");
    vesk_add_rule("open paren", "[");
    vesk_add_rule(nullptr, "x");
    vesk_add_rule("x", nullptr);
    vesk_add_rule("bad\xC3", "x");
    vesk_add_rule("x", "bad\xC3");
    EXPECT_EQ(vesk_rule_count(), 1u);
    EXPECT_EQ(take(vesk_normalize("OPEN PAREN")), "[");
    // Removal returns 1 when a rule was removed and 0 for an unknown, null or malformed phrase,
    // again matching regardless of case.
    EXPECT_EQ(vesk_remove_rule("no such rule"), 0);
    EXPECT_EQ(vesk_remove_rule(nullptr), 0);
    EXPECT_EQ(vesk_remove_rule("\xFF"), 0);
    EXPECT_EQ(vesk_remove_rule("OPEN paren"), 1);
    EXPECT_EQ(vesk_rule_count(), 0u);

    // A null pointer is accepted by vesk_free_string.
    vesk_free_string(nullptr);
    const char* version = vesk_version();
    EXPECT_STREQ(version, "0.3.0");
    // The same pointer comes back on every call, so the version string is not a freshly allocated
    // result to release.
    EXPECT_EQ(vesk_version(), version);
}

TEST_F(CInterface, OptionsAndSpanLimits) {
    vesk_add_rule("one two", "12");
    vesk_add_rule("one two three", "123");
    // Span limit 0 means 16 here, so the three-word rule applies as in vesk_normalize_sentence.
    EXPECT_EQ(take(vesk_normalize_sentence_with_options("say one two three", 0, 0, 0)),
              take(vesk_normalize_sentence("say one two three")));
    EXPECT_EQ(take(vesk_normalize_sentence("say one two three")), "say 123");
    EXPECT_EQ(take(vesk_normalize_sentence_with_options("say one two three", 0, 2, 0)), "say 12 3");  // the lone "three" is a cardinal
    // Custom rules are spoken-to-written only.
    EXPECT_EQ(take(vesk_tn_normalize_sentence("say one two three")), "say one two three");
    // Languages: English, German, Spanish and French chains see the rules; Hindi, Japanese and
    // Chinese rewrite whole texts without them; any other code is English.
    for (const char* code : {"en", "de", "es", "fr", "EN", "eng", ""}) {
        EXPECT_EQ(take(vesk_normalize_sentence_lang("say one two three", code)), "say 123") << code;
    }
    for (const char* code : {"hi", "ja", "zh"}) {
        EXPECT_EQ(take(vesk_normalize_sentence_lang("say one two three", code)), "say one two three") << code;
    }
}

// Records log entries even while allocation fails for the code under test.
class RecordingDuringFailure final : public platform::log::LogSink {
public:
    // Enabled for every log type so that each failure line is recorded.
    bool isEnabled(platform::log::LogType) const override { return true; }
    void write(std::string_view subsystem, std::string_view category, platform::log::LogType type,
               std::string_view message) override {
        // Allocation is allowed again while recording; otherwise the sink itself could not store
        // the entry.
        FailingAllocation::Pause pause;
        inner.write(subsystem, category, type, message);
    }
    RecordingLogSink inner;
};

TEST_F(CInterface, FailuresInsideACallStayInside) {
    RecordingDuringFailure sink;
    platform::log::ScopedLogSink scoped(sink);
    vesk_add_rule("keep this rule please", "kept");
    char* sentence = nullptr;
    char* spoken = nullptr;
    int32_t removed = 1;
    {
        // All four calls inside this scope run with allocation failing.
        FailingAllocation failing;
        sentence = vesk_normalize_sentence("some words to normalise here");
        spoken = vesk_tn_fst("some words that are long enough", "en");
        vesk_add_rule("another rule, long enough to be allocated", "rule");  // no effect
        removed = vesk_remove_rule("keep this rule please");
    }
    EXPECT_EQ(sentence, nullptr);
    EXPECT_EQ(spoken, nullptr);
    // A failed removal reports 0, and the rule added before the scope is still there and still
    // applied.
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(vesk_rule_count(), 1u);
    EXPECT_EQ(take(vesk_normalize("Keep this rule please")), "kept");
    const auto entries = sink.inner.entries();
    ASSERT_EQ(entries.size(), 4u);  // one line per failed call
    EXPECT_NE(entries[0].message.find("vesk_normalize_sentence failed"), std::string::npos)
        << entries[0].message;
}

}  // namespace
