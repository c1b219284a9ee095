/*
 * Tests the ARPA n-gram reader and its scorer. loadText writes text to a file in a temporary
 * directory and loads it, while a scoped recording sink catches the warnings. The reader keeps
 * only 1-grams and 2-grams, turns base-10 log values into natural logs with log10ToNat, sets a
 * missing or unreadable back-off to 0, skips malformed lines with a warning and stops at the end
 * marker. score(word, prev) uses the bigram when there is one, else prev's back-off plus the
 * word's unigram, with unkLogProb for an unknown word.
 */
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
// ARPA files store base-10 logs, so every expected value is the file's number times this factor.
constexpr float ln10 = ARPALanguageModel::log10ToNat;

class ARPALanguageModelTest : public ::testing::Test {
protected:
    ARPALanguageModel loadText(const std::string& text) {
        const auto file = directory_.path() / "model.arpa";
        // Binary mode writes the bytes as given, so the \r\n in the first test reaches the reader
        // unchanged.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return ARPALanguageModel::load(file);
    }
    bool warned(const std::string& fragment) const { return sink_.logged(fragment); }

    testing::TemporaryDirectory directory_;
    testing::RecordingLogSink sink_;
    // Declared after sink_ so that the sink exists before it is installed and is still alive when
    // the scope removes it.
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST_F(ARPALanguageModelTest, ReadsUnigramsAndBothBigramFormsAndStopsAtTheEnd) {
    // The header says 2 bigrams but three follow and all three are kept, so the counts in the data
    // section do not limit reading.
    const auto model = loadText(
        "\\data\\\r\n"
        "ngram 1=4\n"
        "ngram 2=2\n"
        "\n"
        "\\1-grams:\n"
        "-1.0\tthe\t-0.5\n"
        "-2.0\tcat\n"
        "-2.5\tcap\t-0.25\n"
        "-3.0\tsat\tnot-a-number\n"
        "\\2-grams:\n"
        "-0.2\tthe\tcat\t-0.1\n"
        "-0.4\tcat sat\t-0.3\n"
        "-0.6\tcap sat\n"
        "\\3-grams:\n"
        "-0.1\tthe\tcat\tsat\n"
        "\\end\\\n"
        "-9.0\tlate\n");
    // "sat" is kept even though its back-off field is not a number; that back-off reads as 0.
    EXPECT_EQ(model.unigrams.size(), 4u);
    EXPECT_FLOAT_EQ(model.unigrams.at("the").logProb, -1.0f * ln10);
    EXPECT_FLOAT_EQ(model.unigrams.at("the").backoff, -0.5f * ln10);
    EXPECT_FLOAT_EQ(model.unigrams.at("cat").backoff, 0.0f);
    EXPECT_FLOAT_EQ(model.unigrams.at("sat").backoff, 0.0f);
    // "late" comes after the end marker and is never read.
    EXPECT_FALSE(model.unigrams.contains("late"));
    EXPECT_FLOAT_EQ(model.bigrams.at("the").at("cat").backoff, -0.1f * ln10);
    // The space form: two words in one field, the back-off in the next.
    EXPECT_FLOAT_EQ(model.bigrams.at("cat").at("sat").logProb, -0.4f * ln10);
    EXPECT_FLOAT_EQ(model.bigrams.at("cat").at("sat").backoff, -0.3f * ln10);
    EXPECT_FLOAT_EQ(model.bigrams.at("cap").at("sat").backoff, 0.0f);
    // Three contexts, "the", "cat" and "cap"; the 3-gram line adds none.
    EXPECT_EQ(model.bigrams.size(), 3u);  // the 3-gram was read past
    // Neither the unreadable back-off nor the 3-gram section produces a warning.
    EXPECT_FALSE(warned("Skipping"));

    const struct {
        const char* word;
        std::optional<std::string> prev;
        float expected;
    } scores[] = {
        {"cat", "the", -0.2f * ln10},                            // a bigram hit, no back-off
        {"cap", "the", -0.5f * ln10 + -2.5f * ln10},             // back-off of "the" + unigram
        {"cat", std::nullopt, -2.0f * ln10},                     // unigram alone
        {"dog", std::nullopt, ARPALanguageModel::unkLogProb},    // unknown
        {"dog", "the", -0.5f * ln10 + ARPALanguageModel::unkLogProb},
        {"cat", "zebra", -2.0f * ln10},                          // unknown context: no back-off
    };
    for (const auto& s : scores)
        EXPECT_NEAR(model.score(s.word, s.prev), s.expected, 1e-5) << s.word;
}

TEST_F(ARPALanguageModelTest, SkipsBadLinesAndKeepsReading) {
    // Ten bytes over the limit, so the whole line is skipped and reading goes on with the next
    // one.
    std::string longLine = "-1.0\t" + std::string(ARPALanguageModel::maximumLineBytes + 10, 'x') + "\n";
    const auto model = loadText(
        "\\1-grams:\n"
        "word\t-1.0\n"           // first field not a number
        " -1.0\tspaced\n"        // trimmed first: read
        "nan\tnotanumber\n"
        "-inf\tminusinfinity\n"
        "-1.0\t\xff\xfe\n"       // not UTF-8
        + longLine +
        "-1.5\tafter\n"
        "\\2-grams:\n"
        "-1.0\tonly\n"           // too few fields: dropped silently
        "-1.0\ta b c\n"          // three words in one field
        "-1.0\tthe\tcat\n");
    EXPECT_TRUE(model.unigrams.contains("spaced"));
    EXPECT_TRUE(model.unigrams.contains("after"));
    for (const char* word : {"notanumber", "minusinfinity"})
        EXPECT_FALSE(model.unigrams.contains(word)) << word;
    // Only "spaced" and "after" survive; every other unigram line is refused.
    EXPECT_EQ(model.unigrams.size(), 2u);
    // Only the pair "the" → "cat" is stored; a field of three words is not split into a pair.
    EXPECT_EQ(model.bigrams.size(), 1u);
    EXPECT_TRUE(warned("Skipping malformed ARPA line: word\t-1.0"));
    EXPECT_TRUE(warned("Skipping malformed ARPA line: nan"));
    // The warning states the line limit in bytes.
    EXPECT_TRUE(warned("Skipping ARPA line longer than 1048576 bytes"));
    // The invalid bytes appear in the warning as one replacement sequence, so the log stays valid
    // UTF-8.
    EXPECT_TRUE(warned("Skipping malformed ARPA line: -1.0\t\xEF\xBF\xBD"));
}

TEST_F(ARPALanguageModelTest, ABackOffThatIsNoFiniteNumberCountsAsZeroAndKeepsItsEntry) {
    // None of these reads as a finite float: infinities, NaNs, values outside the float range such
    // as 1e50 and -1e39, numbers cut short, and a word.
    const char* const backoffs[] = {"-inf", "inf", "nan", "-nan", "1e50", "-1e39", "0x", "-0.5e", "one"};
    for (const char* field : backoffs) {
        SCOPED_TRACE(field);
        const std::string b = field;
        // The same field is tried as a unigram back-off, as a tab-separated bigram back-off and as
        // a bigram back-off after a space-joined pair.
        const auto model = loadText("\\1-grams:\n-1.0\tthe\t" + b + "\n-2.0\tcat\n\\2-grams:\n-0.2\tthe\tcat\t" + b +
                                    "\n-0.4\tcat the\t" + b + "\n");
        ASSERT_TRUE(model.unigrams.contains("the"));
        EXPECT_FLOAT_EQ(model.unigrams.at("the").logProb, -1.0f * ln10);
        EXPECT_EQ(model.unigrams.at("the").backoff, 0.0f);
        ASSERT_TRUE(model.bigrams.contains("the") && model.bigrams.at("the").contains("cat"));
        EXPECT_FLOAT_EQ(model.bigrams.at("the").at("cat").logProb, -0.2f * ln10);
        EXPECT_EQ(model.bigrams.at("the").at("cat").backoff, 0.0f);
        // The pair written with a space keeps its entry too.
        ASSERT_TRUE(model.bigrams.contains("cat") && model.bigrams.at("cat").contains("the"));
        EXPECT_EQ(model.bigrams.at("cat").at("the").backoff, 0.0f);
        // A bigram hit uses its log probability alone, so the zeroed back-off plays no part in
        // this score.
        EXPECT_NEAR(model.score("cat", "the"), -0.2f * ln10, 1e-5);
        EXPECT_FALSE(warned("Skipping"));
    }
    // A back-off inside the float range is read.
    EXPECT_FLOAT_EQ(loadText("\\1-grams:\n-1.0\tthe\t-1e38\n").unigrams.at("the").backoff, -1e38f * ln10);
}

TEST_F(ARPALanguageModelTest, EmptyFilesAndUnopenableFiles) {
    // An empty file loads as an empty model without throwing.
    EXPECT_TRUE(loadText("").unigrams.empty());
    EXPECT_TRUE(loadText("\\1-grams:\n-1.0\tlast").unigrams.contains("last"));  // no final line feed
    const ARPALanguageModel empty;
    // An empty model knows no word and no context, so every score is just unkLogProb, with no
    // back-off added.
    EXPECT_FLOAT_EQ(empty.score("any", "thing"), ARPALanguageModel::unkLogProb);
    // A missing file and a directory both fail to open, and the ARPAError names the path.
    for (const auto& path : {directory_.path() / "missing.arpa", directory_.path()}) {
        try {
            ARPALanguageModel::load(path);
            ADD_FAILURE() << "opened " << path;
        } catch (const ARPAError& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
        }
    }
}

}  // namespace
}  // namespace tessaphone
