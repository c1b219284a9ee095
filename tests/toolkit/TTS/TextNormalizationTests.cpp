#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Regex.hpp"
#include "toolkit/TTS/Shared/EnglishInitialisms.hpp"
#include "toolkit/TTS/Shared/EnglishTextNormalizer.hpp"
#include "toolkit/TTS/Shared/TextNormalizationBridge.hpp"
#include "toolkit/TTS/Shared/VeskTextNormalizer.hpp"

namespace tessaphone {
namespace {

using namespace std::string_literals;

// Stand-ins for the library's vesk_tn_fst: each records what it was given.
struct LibraryCall {
    std::string text;
    std::string lang;
};
std::mutex callsMutex;
std::vector<LibraryCall> calls;

// Allocates size plus one with malloc and copies the terminating NUL too, so the caller gets a
// NUL-terminated C string; text holding an inner NUL would read back only up to that NUL.
char* copyOf(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Building std::string from the two char pointers keeps only what comes before the first NUL of
// each.
void record(const char* text, const char* lang) {
    const std::lock_guard lock(callsMutex);
    calls.push_back({text, lang});
}

char* returnsNull(const char* text, const char* lang) {
    record(text, lang);
    return nullptr;
}
char* returnsSameText(const char* text, const char* lang) {
    record(text, lang);
    return copyOf(text);
}
char* returnsChangedText(const char* text, const char* lang) {
    record(text, lang);
    // Brackets mark the text as the library's own: "x" comes back as "[x]", which no built-in
    // rewrite would produce.
    return copyOf("[" + std::string(text) + "]");
}
char* returnsIllFormedText(const char* text, const char* lang) {
    record(text, lang);
    // The trailing byte 0xFF is not valid UTF-8, and the normaliser is expected to turn it into
    // U+FFFD.
    return copyOf("ok\xFF");
}

class TextNormalizationTests : public ::testing::Test {
protected:
    // Installs first and clears second, so the log holds only calls made under the new function.
    void use(TextNormalizationBridge::LibraryFunction function) {
        TextNormalizationBridge::replaceLibraryFunctionForTesting(function);
        const std::lock_guard lock(callsMutex);
        calls.clear();
    }
    void TearDown() override { TextNormalizationBridge::replaceLibraryFunctionForTesting(nullptr); }
    // Returns a copy taken under the lock; each call copies the whole log again, so indexing
    // recorded() twice takes two snapshots.
    static std::vector<LibraryCall> recorded() {
        const std::lock_guard lock(callsMutex);
        return calls;
    }
};

TEST_F(TextNormalizationTests, VeskNormalizerPassesTheLanguageCodeAndKeepsTextTheLibraryCannotDo) {
    use(&returnsChangedText);
    std::vector<std::string> codes;
    // Each language is sent "x" once, so the log ends with one entry per language in allCases
    // order, which the size check and the "zh" at index 1 rely on.
    for (const auto language : platform::allCases<VeskTextNormalizer::Language>()) {
        EXPECT_EQ(VeskTextNormalizer::normalize("x", language), "[x]");
        codes.emplace_back(VeskTextNormalizer::rawValue(language));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "zh", "ja", "fr", "es", "de", "hi"}));
    ASSERT_EQ(recorded().size(), 7u);
    EXPECT_EQ(recorded()[1].lang, "zh");

    // A null result leaves the input as given, so "10 €" comes back unchanged.
    use(&returnsNull);
    EXPECT_EQ(VeskTextNormalizer::normalize("10 €", VeskTextNormalizer::Language::french), "10 €");

    use(&returnsIllFormedText);
    EXPECT_EQ(VeskTextNormalizer::normalize("x", VeskTextNormalizer::Language::english), "ok\uFFFD");
}

// The library reads up to the first NUL; each NUL-separated piece is normalised on its own.
TEST_F(TextNormalizationTests, TextAfterANulIsNotLost) {
    // The s suffix keeps the inner NUL; a plain literal would stop at "3 cats".
    const std::string text = "3 cats\0 4 dogs"s;
    use(&returnsChangedText);
    // There are two library calls, one per piece, each bracketed on its own with the NUL kept
    // between them.
    EXPECT_EQ(VeskTextNormalizer::normalize(text, VeskTextNormalizer::Language::english), "[3 cats]\0[ 4 dogs]"s);
    ASSERT_EQ(recorded().size(), 2u);
    EXPECT_EQ(recorded()[1].text, " 4 dogs");
    // Two NULs split the text into three empty pieces, and each is still sent and bracketed.
    EXPECT_EQ(VeskTextNormalizer::normalize("\0\0"s, VeskTextNormalizer::Language::english), "[]\0[]\0[]"s);

    use(&returnsSameText);
    // With an unchanged or null result the built-in rewrites spell each piece, giving "three" and
    // "four" either side of the NUL.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), "three cats\0 four dogs"s);
    use(&returnsNull);
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), "three cats\0 four dogs"s);
    // Through the real library each half is spelled as the library spells it alone.
    use(nullptr);
    const std::string expected =
        EnglishTextNormalizer::normalizeForFrontend("3 cats") + '\0' + EnglishTextNormalizer::normalizeForFrontend(" 4 dogs");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), expected);
    // Makes sure the real library's expected text actually spells the second number, so the
    // equality above is not met trivially.
    EXPECT_NE(expected.find("four dogs"), std::string::npos);
}

TEST_F(TextNormalizationTests, LibraryResultWinsOnlyWhenItChangesTheText) {
    use(&returnsChangedText);
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("It is 3:30pm in 1999"), "[It is 3:30pm in 1999]");
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].lang, "en");
    // Enumerators are spelled before the library sees the text.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("(iv) 3"), "[(four) 3]");
    // The logged text shows the roman numeral already spoken while the digit 3 is left for the
    // library.
    EXPECT_EQ(recorded().back().text, "(four) 3");

    for (const auto function : {&returnsSameText, &returnsNull}) {
        use(function);
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("It is 3:30pm in 1999"),
                  "It is three thirty p m in nineteen ninety nine");
    }
}

TEST_F(TextNormalizationTests, SevenRewritesWhenTheLibraryHasNothing) {
    use(&returnsNull);
    // Each row is an input and its spoken form with no help from the library. "1999" reads as two
    // pairs and "2005" as thousands. Rows such as "1,000", "22th", "12:30" or "A1.5" come back as
    // written because no rewrite takes them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3:30pm", "three thirty p m"},
        {"10:05 A.M.", "ten oh five a m"},
        {"at 12:00 am", "at twelve o'clock a m"},
        {"13:30pm", "13:30pm"},  // not a meridiem time, and digits beside ":" are no cardinals
        {"1980s", "nineteen eighties"},
        {"'90s", "nineties"},
        {"the 1900s", "the nineteen hundreds"},
        {"00s", "00s"},
        {"1985s", "1985s"},
        {"3.14", "three point one four"},
        {"21st", "twenty first"},
        {"12th and 2nd", "twelfth and second"},
        {"22th", "22th"},
        {"007", "zero zero seven"},
        {"1999", "nineteen ninety nine"},
        {"2005", "two thousand five"},
        {"2100", "two thousand one hundred"},
        {"999", "nine hundred ninety nine"},
        {"-42", "-forty two"},
        {"1,000", "1,000"},
        {"A1.5", "A1.5"},
        {"3.14.15", "3.14.15"},
        {"12:30", "12:30"},
        {"99999999999999999999", "99999999999999999999"},  // too large to spell: left as written
        {"no digits here", "no digits here"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), expected) << text;
}

TEST_F(TextNormalizationTests, LongRunsAroundNumbers) {
    use(&returnsNull);
    // These are million-character runs of spaces and digits. A meridiem still joins "3:30" to "pm"
    // across a million spaces, while the digit runs, bare or with a fraction or suffix, are left
    // as written.
    const std::string spaces(1'000'000, ' ');
    const std::string digits(1'000'000, '7');
    const std::pair<std::string, std::string> cases[] = {
        {"3:30" + spaces + "pm", "three thirty p m"},
        {"3:30" + spaces + "x", "3:30" + spaces + "x"},
        {digits, digits},
        {digits + ".5", digits + ".5"},
        {digits + "th", digits + "th"},
    };
    for (const auto& [text, expected] : cases) {
        // Prints only the last four characters so a failure does not dump a megabyte of input.
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), expected) << text.substr(text.size() - 4);
    }
}

TEST_F(TextNormalizationTests, RomanEnumerators) {
    use(&returnsNull);
    // A lone enumerator such as "(v)" or "I." is left alone, yet "(iv) and (v)" speaks both. Mixed
    // case, letters touching the brackets and the ill-formed "(xxxx)" stay as written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(iv)", "(four)"},
        {"(v)", "(v)"},
        {"(iv) and (v)", "(four) and (five)"},
        {"I. Only one", "I. Only one"},
        {"I. First\nII. Second", "one. First\ntwo. Second"},
        {"  ii) indented", "  two) indented"},
        {"see; iii. next", "see; three. next"},
        {"(XL)", "(XL)"},
        {"(Iv)", "(Iv)"},
        {"(XXXIX) and (ii)", "(thirty nine) and (two)"},
        {"(xxxx) and (ii)", "(xxxx) and (two)"},
        {"word(iv)", "word(iv)"},
        {"(iv)b", "(iv)b"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), expected) << text;

    // Returns the numerals themselves, without brackets or dot, in text order; "XL" is not among
    // them.
    EXPECT_EQ(EnglishTextNormalizer::romanEnumeratorMatches("(iv) and (v)\nXL. x\nix. y"),
              (std::vector<std::string>{"iv", "v", "ix"}));
    // Only the lower-case numerals listed count as self-evident; "v", "x", "xx" and the upper- or
    // mixed-case forms do not.
    for (const std::string selfEvident : {"i", "ii", "iv", "vi", "xiv"}) {
        EXPECT_TRUE(EnglishTextNormalizer::isSelfEvidentEnumerator(selfEvident)) << selfEvident;
    }
    for (const std::string notSelfEvident : {"v", "x", "xx", "II", "Iv"}) {
        EXPECT_FALSE(EnglishTextNormalizer::isSelfEvidentEnumerator(notSelfEvident)) << notSelfEvident;
    }
}

TEST_F(TextNormalizationTests, PluralsAndDigitTest) {
    // Turns "eighty" into "eighties" and "thousand" into "thousands", trimming outer spaces and
    // collapsing the inner double space; a string of only spaces comes back unchanged.
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord("nineteen eighty"), "nineteen eighties");
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord(" two  thousand "), "two thousands");
    EXPECT_EQ(EnglishTextNormalizer::pluralizeLastWord("  "), "  ");
    EXPECT_TRUE(EnglishTextNormalizer::containsDigit("x\u00BD"));  // vulgar fraction one half
    EXPECT_TRUE(EnglishTextNormalizer::containsDigit("\u0663"));   // Arabic-Indic three
    EXPECT_FALSE(EnglishTextNormalizer::containsDigit("three"));
}

// One forward pass gives what rewriting a working copy from the last match to the first gives.
TEST_F(TextNormalizationTests, ApplyAgreesWithRewritingFromTheEnd) {
    // Matches a digit run not preceded by a digit, with an optional x after it.
    const platform::text::Regex regex(R"((?<![0-9])([0-9]+)(x?))");
    // A nullopt keeps the match as written. Runs whose length is a multiple of three stay, and
    // others become "<digits|x|match length>", so "12x" turns into "<12|x|3>" while "123" is left.
    const auto transform = [](const std::vector<std::string_view>& groups) -> std::optional<std::string> {
        if (groups[1].size() % 3 == 0) return std::nullopt;
        return "<" + std::string(groups[1]) + "|" + std::string(groups[2]) + "|" + std::to_string(groups[0].size()) + ">";
    };
    // This is the reference result: rewriting from the last match back keeps the byte offsets of
    // earlier matches valid however much a replacement changes the length.
    const auto literal = [&](const std::string& text) {
        std::string working = text;
        const auto matches = regex.matches(text);
        for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
            std::vector<std::string_view> groups;
            // value_or("") gives an empty view for a group that took no part in the match.
            for (std::size_t i = 0; i < match->groups.size(); ++i) groups.push_back(match->group(text, i).value_or(""));
            if (const auto replacement = transform(groups)) {
                working.replace(match->range.location, match->range.length, *replacement);
            }
        }
        return working;
    };
    // The fixed seed makes the 200 strings the same on every run; the two-byte "é" and the newline
    // put match ranges beside multibyte characters and line breaks.
    std::mt19937 random(7);
    const std::vector<std::string> alphabet = {"0", "1", "2", "7", "9", "x", " ", "é", "\n"};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // Lengths run from 0 to 39 pieces, so a generated string can be empty.
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        EXPECT_EQ(EnglishTextNormalizer::apply(regex, text, transform), literal(text)) << text;
    }
}

// Through the library that is linked in: its grammars or, where they have nothing, the rewrites.
TEST_F(TextNormalizationTests, RealLibraryGivesSpokenNumbers) {
    // nullptr selects the linked library; whichever path answers, the digit must be gone and
    // "three" present.
    use(nullptr);
    const std::string spoken = EnglishTextNormalizer::normalizeForFrontend("3 cats");
    EXPECT_EQ(spoken.find('3'), std::string::npos) << spoken;
    EXPECT_NE(spoken.find("three"), std::string::npos) << spoken;
}

TEST(EnglishInitialismsTests, CandidatesAndOverrides) {
    // The accepted candidates are all-capital ASCII words of two to five letters. One letter, six
    // letters, mixed case, dots, digits, hyphens, accented or combining letters and the empty
    // string are refused.
    for (const std::string word : {"FBI", "UK", "NASA", "ABCDE", "AI", "US"}) {
        EXPECT_TRUE(EnglishInitialisms::isCandidate(word)) << word;
    }
    for (const std::string word : {"A", "ABCDEF", "Fbi", "F.B.I.", "MP3", "U-S", "ÉU", "", "A\u0301B"}) {
        EXPECT_FALSE(EnglishInitialisms::isCandidate(word)) << word;
    }
    // The overrides hold exactly "AI" and "US", both of which also pass as candidates.
    EXPECT_EQ(EnglishInitialisms::letterNameOverrides(), (std::set<std::string, std::less<>>{"AI", "US"}));
}

}  // namespace
}  // namespace tessaphone
