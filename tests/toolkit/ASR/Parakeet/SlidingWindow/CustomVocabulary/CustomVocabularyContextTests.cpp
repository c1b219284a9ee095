/*
 * Checks how custom vocabulary files are read into a context: the plain-text form with one term
 * per line and optional aliases, and the JSON form with thresholds and per-term fields. It also
 * covers JSON errors, limits on size and UTF-8, term sanitisation and the logging of its warnings,
 * JSON round trips of terms and config, and filling in missing CTC ids with a given tokenizer. The
 * fixture writes content to one file in a temporary folder and loads it; texts() lists the term
 * texts in order.
 */
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

namespace tessaphone {
namespace {

using Strings = std::vector<std::string>;
using Aliases = std::optional<Strings>;

class CustomVocabularyContextTests : public ::testing::Test {
protected:
    // The file name is always the same, so each call overwrites the previous content, and loops
    // can reuse one fixture.
    std::filesystem::path write(std::string_view content) {
        const auto file = folder_ / "vocabulary";
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    CustomVocabularyContext loadText(std::string_view content) {
        return CustomVocabularyContext::loadVocabularyFile(write(content));
    }

    static Strings texts(const CustomVocabularyContext& context) {
        Strings out;
        for (const auto& term : context.terms)
            out.push_back(term.text);
        return out;
    }

    testing::TemporaryDirectory folder_;
};

// Plain-text files carry no thresholds, so every load in the plain-text case must keep these
// defaults.
void expectDefaultThresholds(const CustomVocabularyContext& context) {
    EXPECT_FLOAT_EQ(context.alpha, 0.5F);
    EXPECT_FLOAT_EQ(context.minCtcScore, -12.0F);
    EXPECT_FLOAT_EQ(context.minSimilarity, 0.52F);
    EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.54F);
    EXPECT_EQ(context.minTermLength, 3);
}

TEST_F(CustomVocabularyContextTests, PlainTextLinesBecomeTermsWithAliases) {
    // Lines starting with # are comments, even after leading spaces, but "C#" is kept; a line
    // starting with a colon is dropped; only the first colon splits off aliases, so "y:z" stays
    // whole; empty aliases are dropped, and "Term:" has none at all. CR, CRLF, U+2028, U+0085 and
    // vertical tab all end a line. A JSON-looking array that does not start with a brace is read
    // as text lines. Duplicates are kept.
    const struct {
        const char* content;
        Strings terms;
        std::vector<Aliases> aliases;
    } cases[] = {
        {"Kubernetes\nPostgreSQL: postgres, postgres sequel\n# people\n",
         {"Kubernetes", "PostgreSQL"},
         {std::nullopt, Strings{"postgres", "postgres sequel"}}},
        {"   # note\nC#\n", {"C#"}, {std::nullopt}},
        {":alias\nTerm:\nOther: a, , b\n", {"Term", "Other"}, {std::nullopt, Strings{"a", "b"}}},
        {"Url: http://x, y:z", {"Url"}, {Strings{"http://x", "y:z"}}},
        {"one\r\ntwo\rthree\u2028four\u0085five\x0b six \n\n",
         {"one", "two", "three", "four", "five", "six"},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"\xEF\xBB\xBFKubernetes\n",
         {"Kubernetes"},
         {std::nullopt}},  // a byte-order mark is not part of the term
        {"[\"Kubernetes\",\n\"Helm\"]", {"[\"Kubernetes\",", "\"Helm\"]"}, {std::nullopt, std::nullopt}},
        {"Same\nSame\n", {"Same", "Same"}, {std::nullopt, std::nullopt}},
        {"", {}, {}},
        {" \n\t\n", {}, {}},
    };
    for (const auto& c : cases) {
        const auto context = loadText(c.content);
        EXPECT_EQ(texts(context), c.terms) << c.content;
        for (size_t i = 0; i < context.terms.size() && i < c.aliases.size(); ++i) {
            EXPECT_EQ(context.terms[i].aliases, c.aliases[i]) << c.content;
            // Plain-text terms get weight 10 and carry no token ids, CTC ids or per-term
            // similarity.
            EXPECT_EQ(context.terms[i].weight, 10.0F);
            EXPECT_FALSE(context.terms[i].tokenIds || context.terms[i].ctcTokenIds ||
                         context.terms[i].minSimilarity);
        }
        expectDefaultThresholds(context);
    }
}

TEST_F(CustomVocabularyContextTests, JsonFormKeepsFieldsAndThresholds) {
    // Blank lines before the brace still select the JSON form; a whole-number float such as 4.0 is
    // accepted as minTermLength, and an unknown key is ignored.
    const auto context = loadText(R"(

  {"alpha": 0.7, "minCtcScore": -9, "minSimilarity": 0.6, "minCombinedConfidence": 0.3, "minTermLength": 4.0,
   "unknown": true,
   "terms": [
     {"text": "NVIDIA", "weight": 42, "aliases": ["en vidia", "\n"], "tokenIds": [1, 2], "ctcTokenIds": [7],
      "minSimilarity": 1.5},
     {"text": "Zoë", "minSimilarity": -0.2, "aliases": [], "weight": null},
     {"text": "ΣΟΦΙΑ"}
   ]})");
    EXPECT_FLOAT_EQ(context.alpha, 0.7F);
    EXPECT_FLOAT_EQ(context.minCtcScore, -9.0F);
    EXPECT_FLOAT_EQ(context.minSimilarity, 0.6F);
    EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.3F);
    EXPECT_EQ(context.minTermLength, 4);
    ASSERT_EQ(context.terms.size(), 3U);
    // The expected term shows the "\n" alias dropped and a minSimilarity of 1.5 clamped to 1; in
    // the second term, −0.2 becomes 0.
    const CustomVocabularyTerm expected("NVIDIA", 42.0F, Strings{"en vidia"}, std::vector<int64_t>{1, 2},
                                        std::vector<int64_t>{7}, 1.0F);
    EXPECT_EQ(context.terms[0], expected);
    EXPECT_EQ(context.terms[0].textLowercased, "nvidia");
    EXPECT_EQ(context.terms[1].minSimilarity, 0.0F);
    EXPECT_EQ(context.terms[1].aliases, std::nullopt);
    // An empty alias list becomes no aliases, and a null weight becomes no weight.
    EXPECT_EQ(context.terms[1].weight, std::nullopt);
    // Lower-casing maps each letter on its own: the final capital sigma becomes σ, not ς.
    EXPECT_EQ(context.terms[2].textLowercased, "σοφια");
}

TEST_F(CustomVocabularyContextTests, JsonDecodingErrorsPassThrough) {
    const char* cases[] = {
        R"({"alpha": 1})",                                   // no "terms"
        R"({"terms": [{"weight": 1}]})",                     // a term without "text"
        R"({"terms": [{"text": 5}]})",                       // wrong type
        R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})",  // not an integer
        R"({"terms": [{"text": "a", "weight": 1e300}]})",    // does not fit a Float
        R"({"terms": {}})",
        R"({"terms": [], "minTermLength": "3"})",
        R"({"terms": [)",
    };
    // Each case fails inside the JSON library and comes out as its exception, not as a FileError.
    for (const char* content : cases)
        EXPECT_THROW(loadText(content), nlohmann::json::exception) << content;
}

TEST_F(CustomVocabularyContextTests, AbsurdFilesAreRefusedWithAClearError) {
    // A single term with 5000 CTC ids exceeds a limit, just as too many lines or too many bytes
    // do.
    nlohmann::json manyIds = {{"terms", {{{"text", "a"}, {"ctcTokenIds", std::vector<int64_t>(5000, 1)}}}}};
    std::string manyLines;
    // Using <= produces maxTerms + 1 lines, one more than allowed.
    for (size_t i = 0; i <= CustomVocabularyContext::maxTerms; ++i)
        manyLines += "t\n";
    const std::string cases[] = {manyIds.dump(), manyLines,
                                 std::string(CustomVocabularyContext::maxFileBytes + 1, 'x')};
    for (const std::string& content : cases) {
        try {
            loadText(content);
            // ADD_FAILURE records the miss but lets the remaining cases run.
            ADD_FAILURE() << content.substr(0, 40);
        } catch (const CustomVocabularyContext::FileError& error) {
            EXPECT_EQ(error.kind(), CustomVocabularyContext::FileError::Kind::limitExceeded);
            EXPECT_THAT(error.what(), ::testing::StartsWith("Custom vocabulary file too large: "));
        }
    }
    try {
        // An invalid UTF-8 sequence is refused with its own kind, and the message names the file.
        loadText("caf\xC3(\n");
        FAIL();
    } catch (const CustomVocabularyContext::FileError& error) {
        EXPECT_EQ(error.kind(), CustomVocabularyContext::FileError::Kind::invalidUtf8);
        EXPECT_EQ(error.what(),
                  "Custom vocabulary file is not valid UTF-8: " + (folder_ / "vocabulary").string());
    }
    // A missing file throws a system_error, not a FileError.
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(folder_ / "missing"), std::system_error);
}

TEST(SanitizeVocabularyTermTests, CleansControlCharactersAndWarnsInOrder) {
    const struct {
        const char* input;
        const char* sanitized;
        Strings warnings;
    } cases[] = {
        {"Kubernetes", "Kubernetes", {}},
        {"Mary-Jane O'Neil", "Mary-Jane O'Neil", {}},
        {"New\tYork", "NewYork", {"contains control characters"}},
        {"a\u00A0b\u200Dc", "ab\u200Dc", {"contains control characters", "contains unusual characters"}},
        {"\n", "", {"contains control characters"}},
        {"   ", "   ", {}},
        {"MP3", "MP3", {"contains numbers", "contains unusual characters"}},
        {"Zoë", "Zoë", {"contains diacritics - consider adding ASCII alias"}},
        {"Zoe\u0308", "Zoe\u0308", {"contains diacritics - consider adding ASCII alias"}},
        {"C++", "C++", {"contains unusual characters"}},
        {"東京", "東京", {}},
    };
    for (const auto& c : cases) {
        const auto result = detail::sanitizeVocabularyTerm(c.input);
        EXPECT_EQ(result.sanitized, c.sanitized) << c.input;
        EXPECT_EQ(result.warnings, c.warnings) << c.input;
    }
}

TEST_F(CustomVocabularyContextTests, JsonTermsReachOnlyTheDebugLogAndWarningsCountThem) {
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink installed(sink);
    const auto context =
        loadText(R"({"terms": [{"text": "MP3"}, {"text": "\n"}, {"text": "   "}, {"text": "Zoë"}]})");
    // The "\n" term is empty after sanitising and is dropped, while the term made only of spaces
    // is kept.
    EXPECT_EQ(texts(context), (Strings{"MP3", "   ", "Zoë"}));

    Strings debug, other;
    for (const auto& entry : sink.entries()) {
        if (entry.category != "CustomVocabulary") continue;
        (entry.type == platform::log::LogType::debug ? debug : other).push_back(entry.message);
    }
    // Warnings for each term go to the debug log and quote the text as written, before sanitising;
    // only the two summary counts appear at another level. Three of four terms are counted because
    // the all-space term has no warning.
    EXPECT_EQ(debug, (Strings{"Term 'MP3': contains numbers, contains unusual characters",
                              "Term '\n': contains control characters",
                              "Term '\n' is empty after sanitization, skipping",
                              "Term 'Zoë': contains diacritics - consider adding ASCII alias"}));
    EXPECT_EQ(other, (Strings{"3 of 4 custom vocabulary terms have questionable characters",
                              "1 custom vocabulary terms are empty after sanitization, skipping"}));
}

TEST(CustomVocabularyTermTests, EncodesOnlyPresentFieldsAndRoundTrips) {
    const CustomVocabularyTerm term("Helm", 2.5F, Strings{"helm chart"}, std::nullopt,
                                    std::vector<int64_t>{4, 5}, std::nanf(""));
    EXPECT_EQ(term.minSimilarity, 0.0F);
    const nlohmann::json json = term;
    // The encoding leaves out absent fields, such as the missing tokenIds, and lists the keys in
    // sorted order; decoding gives back an equal term.
    EXPECT_EQ(
        json.dump(),
        R"({"aliases":["helm chart"],"ctcTokenIds":[4,5],"minSimilarity":0.0,"text":"Helm","weight":2.5})");
    EXPECT_EQ(json.get<CustomVocabularyTerm>(), term);

    CustomVocabularyConfig config;
    config.terms = {term};
    config.minTermLength = 2;
    const nlohmann::json configJson = config;
    // The encoded config holds exactly two keys, and its terms decode back equal.
    EXPECT_EQ(configJson.size(), 2U);
    EXPECT_EQ(configJson.get<CustomVocabularyConfig>().terms, config.terms);
}

TEST(CustomVocabularyContextTokenizingTests, FillsMissingCtcIdsAndDropsTermsWithoutAny) {
    CustomVocabularyContext context;
    context.minTermLength = 5;
    context.terms = {
        CustomVocabularyTerm("kept", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{1, 2}),
        CustomVocabularyTerm("empty ids", 3.0F, std::nullopt, std::vector<int64_t>{9},
                             std::vector<int64_t>{}),
        CustomVocabularyTerm("dropped"),
        CustomVocabularyTerm("absent", std::nullopt, Strings{"a"}),
    };
    // The fake tokenizer returns the text length as the only id, or nothing for "dropped". "empty
    // ids" ends with {9}, which both its own tokenIds and the tokenizer, given 9 characters, would
    // produce.
    const auto result = context.tokenizingMissingCtcTokens([](std::string_view text) {
        return text == "dropped" ? std::vector<int64_t>{}
                                 : std::vector<int64_t>{static_cast<int64_t>(text.size())};
    });
    // "dropped" gets no ids and is removed and listed. "kept" has only four characters but is not
    // dropped despite a minTermLength of 5, because this step does not apply the length limit.
    ASSERT_EQ(result.context.terms.size(), 3U);
    EXPECT_EQ(result.context.terms[0], context.terms[0]);
    EXPECT_EQ(result.context.terms[1].ctcTokenIds, std::vector<int64_t>{9});
    EXPECT_EQ(result.context.terms[1].tokenIds, std::vector<int64_t>{9});
    EXPECT_EQ(result.context.terms[1].weight, 3.0F);
    // "absent" gets 6, its length, from the tokenizer, and keeps its aliases.
    EXPECT_EQ(result.context.terms[2].ctcTokenIds, std::vector<int64_t>{6});
    EXPECT_EQ(result.context.terms[2].aliases, Strings{"a"});
    EXPECT_EQ(result.tokenizedCount, 2);
    EXPECT_EQ(result.droppedTerms, Strings{"dropped"});
    EXPECT_EQ(result.context.minTermLength, 5);
}

}  // namespace
}  // namespace tessaphone
