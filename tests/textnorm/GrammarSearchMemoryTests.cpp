// What the grammar search holds: the paths behind the current input position folded into its
// compact history give the same results as the search that keeps every reached pair; a long
// input takes memory far below one entry per position and reached state; and a call gives back
// its working memory when it returns.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestGrammars.hpp"
#include "tests/textnorm/FailingAllocation.hpp"
#include "textnorm/fst/Grammar.hpp"
#include "textnorm/fst/GrammarHolder.hpp"
#include "textnorm/fst/Languages.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

namespace fst = wordshaper::fst;
namespace grammars = tessaphone::testing::grammars;
using fst::engine::SearchLimits;
using tessaphone::testing::AllocationMeter;

constexpr std::int64_t kMegabyte = 1 << 20;

// Under the address sanitizer each call costs some twenty times more, so the instrumented build
// reads a quarter of the long texts (still several times what the limits below allow for
// keeping an entry per position and reached state); the plain build reads them whole.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLongText = 250'000;
constexpr std::size_t kReturningText = 100'000;
#else
constexpr std::size_t kLongText = 1'000'000;
constexpr std::size_t kReturningText = 300'000;
#endif

// Texts over the characters the grammars read most (digits, separators, currency signs, letters,
// a few non-ASCII letters), so that many readings stay open at once.
std::vector<std::string> randomTexts(unsigned seed, int count) {
    static const std::vector<std::string> pieces = {"0", "1", "2", "3", "5",  "7",  "9", " ",  " ", ".",
                                                    ",", ":", "/", "-", "$",  "€",  "%", "a",  "e", "m",
                                                    "s", "t", "x", "A", "Dr", "km", "é", "元", "क"};
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        const auto length = std::uniform_int_distribution<int>(1, 160)(random);
        std::string text;
        for (int k = 0; k < length; ++k) {
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(GrammarSearchHistory, FoldingThePathsBehindChangesNoResult) {
    constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
    const SearchLimits whole{kNever, kNever, kNever};
    struct Folding {
        const char* what;
        SearchLimits limits;
    };
    const std::vector<Folding> foldings = {
        {"at every position, collected every time", {0, 0, 0}},
        {"at every position, collected on bytes only", {0, kNever, 64}},
        {"every few hundred pairs", {300, 16, 1024}},
    };
    struct Row {
        const char* what;
        const fst::Grammar* grammar;
        std::vector<std::string> texts;
    };
    const std::vector<std::string> english = {
        "On 2024-03-15 the shop sold 1,234 tickets for $25.50 each, and Dr. Smith said the queue was very "
        "long.",
        "Call 555-0123 at 7:30 pm or write to max@example.com; it's 12.5 km, about 3/4 of the way.",
        "12345 12345 12345 67890", "0741852963074185"};
    std::vector<Row> rows = {
        {"en classifier", fst::grammarsOf("en")->classify.get(), english},
        {"en verbalizer",
         fst::grammarsOf("en")->verbalize.get(),
         {"tokens { cardinal { integer: \"one thousand two hundred\" } }",
          "tokens { money { integer_part: \"twenty five\" currency_maj: \"dollars\" fractional_part: "
          "\"fifty\" "
          "currency_min: \"cents\" preserve_order: true } }"}},
        {"de classifier", fst::grammarsOf("de")->classify.get(), {"Am 15.03.2024 kostet es 1.000,50 €."}},
        {"es classifier", fst::grammarsOf("es")->classify.get(), {"El 5 de mayo pagó $1.000.000 a las 7:30."}},
        {"fr classifier", fst::grammarsOf("fr")->classify.get(), {"Le 14 juillet 1789, 3 h 15, 12,5 %."}},
        {"hi classifier", fst::grammarsOf("hi")->classify.get(), {"15/03/2024 को ₹500"}},
        {"ja classifier", fst::grammarsOf("ja")->classify.get(), {"2024年3月15日"}},
        {"zh classifier", fst::grammarsOf("zh")->classify.get(), {"价格25.5元"}},
    };
    unsigned seed = 1;
    for (Row& row : rows) {
        ASSERT_NE(row.grammar, nullptr) << row.what;
        const auto extra = randomTexts(seed++, 25);
        row.texts.insert(row.texts.end(), extra.begin(), extra.end());
    }
    // Small grammars whose back pointers improve after they were set, or close on themselves.
    const auto detour = grammars::cheaperDetourFoundLater();
    const auto cycle = grammars::negativeCycle();
    const auto startLoop = grammars::negativeLoopOnStart();
    const auto identity = grammars::passThrough();
    rows.push_back({"cheaper detour found later", detour.get(), {"a", "b"}});
    rows.push_back({"negative cycle", cycle.get(), {"a", "b"}});
    rows.push_back({"negative loop on the start", startLoop.get(), {"", "a"}});
    rows.push_back({"pass-through", identity.get(), {"any text, ünïcode", std::string(3000, 'z')}});

    int answered = 0;
    for (const Row& row : rows) {
        for (const std::string& text : row.texts) {
            const auto expected = fst::engine::apply(*row.grammar, text, whole);
            if (expected) ++answered;
            for (const Folding& folding : foldings) {
                EXPECT_EQ(fst::engine::apply(*row.grammar, text, folding.limits), expected)
                    << row.what << ", folded " << folding.what << ": " << text;
            }
            EXPECT_EQ(fst::engine::apply(*row.grammar, text), expected) << row.what << ": " << text;
        }
    }
    EXPECT_GT(answered, 150);  // most texts have a reading, so the outputs compared are real
}

// A million digits in one run and a million bytes of ordinary sentences through the English
// classifier, and the digits through the whole written-to-spoken path: each call holds well under
// 300 MB (keeping an entry per position and reached state took 3 to 6 KB per input byte at its
// peak), and the output is the one the grammar writes for them.
TEST(GrammarSearchMemory, MegabyteInputsTakeLittleMemory) {
    const fst::Grammar* classify = fst::grammarsOf("en")->classify.get();
    ASSERT_NE(classify, nullptr) << fst::grammarsOf("en")->classify.error();

    static const char* const kNames[] = {"zero", "one", "two",   "three", "four",
                                         "five", "six", "seven", "eight", "nine"};
    std::string digits;
    std::string spoken;
    std::mt19937 random(7);
    while (digits.size() < kLongText) {
        const auto digit = std::uniform_int_distribution<int>(0, 9)(random);
        digits.push_back(static_cast<char>('0' + digit));
        if (!spoken.empty()) spoken += ' ';
        spoken += kNames[digit];
    }

    // Totals summed over a megabyte lose precision, and near ties can then go the other way; this
    // sentence has none, so the whole text reads as the sentence does.
    const std::string sentence = "At 7:30 we paid $25.50 for 3 tickets, and the queue was long.";
    const auto tagged = fst::engine::apply(*classify, sentence);
    ASSERT_TRUE(tagged);
    std::string text = sentence;
    std::string taggedText = *tagged;
    while (text.size() < kLongText) {
        text += " " + sentence;
        taggedText += " " + *tagged;
    }

    // The whole written-to-spoken path on a long text also splits the spoken text into characters
    // to restore the spacing around punctuation.
    const auto throughTheClassifier = [classify](const std::string& in) {
        return fst::engine::apply(*classify, in);
    };
    const auto throughTheWholePath = [](const std::string& in) -> std::optional<std::string> {
        char* out = vesk_tn_fst(in.c_str(), "en");
        if (out == nullptr) return std::nullopt;
        std::string copy(out);
        std::free(out);
        return copy;
    };
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(const std::string&)> run;
        const std::string& text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one run of digits, classified", throughTheClassifier, digits,
         "tokens { cardinal { integer: \"" + spoken + "\" } }"},
        {"sentences, classified", throughTheClassifier, text, taggedText},
        {"one run of digits, spoken", throughTheWholePath, digits, spoken},
    };
    for (const Case& c : cases) {
        std::optional<std::string> result;
        std::int64_t peak = 0;
        try {
            AllocationMeter meter(300 * kMegabyte);
            result = c.run(c.text);
            peak = meter.peak();
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << c.what << ": asked for more than 300 MB";
            continue;
        }
        EXPECT_LT(peak, 300 * kMegabyte) << c.what;
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->size(), c.expected.size()) << c.what;
        EXPECT_TRUE(*result == c.expected) << c.what << ": the output differs";
        std::printf("%s: %zu bytes in, at most %.1f MB held\n", c.what, c.text.size(),
                    static_cast<double>(peak) / static_cast<double>(kMegabyte));
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTrimGivesBackFreedMemory = false;  // the sanitizer's allocator holds freed blocks back
#else
constexpr bool kTrimGivesBackFreedMemory = true;
#endif

long residentBytes() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

std::string normalized(const std::string& text) {
    char* result = vesk_tn_fst(text.c_str(), "en");
    std::string out = result ? result : "<null>";
    std::free(result);
    return out;
}

// The working memory of a 300 KB call (100 KB under the sanitizer) is given back when the call returns, not
// kept by the thread for later calls.
TEST(GrammarSearchMemory, CallGivesBackItsWorkingMemory) {
    const std::string sentence = "At 7:30 on 2024-03-15 we paid $25.50 for 3 tickets, said Dr. Smith.";
    const std::string expected = normalized(sentence);  // loads the grammars, sizes the per-state marks
    std::string text = sentence;
    while (text.size() < kReturningText) {
        text += " " + sentence;
    }

    malloc_trim(0);
    const long residentBefore = residentBytes();
    std::int64_t held = 0;
    {
        AllocationMeter meter;
        const std::string result = normalized(text);
        EXPECT_EQ(result.substr(0, expected.size()), expected);
        EXPECT_GT(result.size(), text.size());
        held = meter.held();
    }
    // A thread keeps buffers of at most about 1.3 MB between calls (the per-state marks were
    // sized by the first call).
    EXPECT_LT(held, 4 * kMegabyte) << "bytes still held by the thread after the call";
    if (kTrimGivesBackFreedMemory) {
        malloc_trim(0);
        EXPECT_LT(residentBytes() - residentBefore, 20 * kMegabyte) << "resident memory after the call";
    }
    EXPECT_EQ(normalized(sentence), expected);
}

}  // namespace
