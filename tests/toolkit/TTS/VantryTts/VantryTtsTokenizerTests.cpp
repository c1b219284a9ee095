/*
 * Checks the VantryTTS error texts and two constant relations, then runs VantryTtsTokenizer over
 * token files written into a temporary directory. The fixture writes bytes to a single tokens.txt
 * and installs a recording log sink for its own lifetime. It then reads back only the messages
 * logged under the VantryTtsTokenizer tag, so the warning checks see exactly what the tokenizer
 * logged during the test. The tests cover lookup by code point and by token list with
 * out-of-vocabulary warnings, a table of malformed files with their exact error details, and
 * unreadable paths whose detail starts with the path.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsConstants.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsTokenizer.hpp"

namespace tessaphone {
namespace {

TEST(VantryTtsErrorTest, DescriptionsAndConstants) {
    // Each factory's what() text is pinned word for word, so any change to a message fails here;
    // arguments appear verbatim, e.g. 5 and 9 fill the features length and the token count.
    EXPECT_STREQ(VantryTtsError::degenerateDuration(5, 9).what(),
                 "VantryTTS duration estimate is degenerate: features length 5 < token count 9 yields < 1 frame per "
                 "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)");
    EXPECT_STREQ(VantryTtsError::inferenceFailed("TextEncoder", "no token_embeds").what(),
                 "VantryTTS inference failed at TextEncoder: no token_embeds");
    EXPECT_STREQ(VantryTtsError::corruptedModel("gpu/TextEncoder.mlmodelc", "bad").what(),
                 "VantryTTS model gpu/TextEncoder.mlmodelc failed to load: bad");
    EXPECT_STREQ(VantryTtsError::notInitialized().what(), "VantryTTS is not initialized. Call initialize() first.");
    EXPECT_STREQ(VantryTtsError::inputTooLong("x").what(), "VantryTTS input exceeds the fixed CoreML shape bucket: x");
    EXPECT_STREQ(VantryTtsError::tokenizerFailed("y").what(), "VantryTTS tokenizer failure: y");
    EXPECT_STREQ(VantryTtsError::invalidPromptAudio("z").what(), "VantryTTS prompt audio invalid: z");
    EXPECT_STREQ(VantryTtsError::downloadFailed("d").what(), "VantryTTS model download failed: d");
    EXPECT_STREQ(VantryTtsError::modelFileNotFound("f").what(), "VantryTTS model file not found: f");
    using namespace VantryTtsConstants;
    // The sample limit must equal the seconds limit times the mel rate exactly, so the two limits
    // cannot be changed independently.
    EXPECT_EQ(static_cast<double>(maxPromptSamples), maxPromptSeconds * static_cast<double>(melSampleRate));
    // Ties the output-rate hop to the mel hop, so changing one rate or hop without the others
    // fails this check.
    EXPECT_EQ(hop48k, hopLength * outputSampleRate / melSampleRate);
}

class VantryTtsTokenizerTest : public ::testing::Test {
protected:
    // Every call overwrites the same tokens.txt, so each loop case replaces the previous file;
    // binary mode keeps bytes such as \r\n exactly as given.
    std::filesystem::path write(const std::string& bytes) {
        const auto path = dir_ / "tokens.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Only messages recorded under the VantryTtsTokenizer tag count, so logs from other components
    // never change the counts below.
    std::vector<std::string> warnings() const { return sink_.messages("VantryTtsTokenizer"); }
    testing::TemporaryDirectory dir_;
    testing::RecordingLogSink sink_;
    // Declared after sink_, so the sink exists before it is installed and, since members are
    // destroyed in reverse order, is uninstalled before it is destroyed.
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST_F(VantryTtsTokenizerTest, ConvertsCodePointsAndWarnsOnceAboutUnknownSymbols) {
    // Five entries: pad _ as 0, space as 3, ə as 5, aɪ as 9, and an empty token as 7 on a last
    // line without a line feed.
    const VantryTtsTokenizer tokenizer(write("_\t0\n \t3\nə\t5\naɪ\t9\n\t7"));
    EXPECT_EQ(tokenizer.tokenToId().size(), 5u);
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.tokenToId().at(""), 7);  // "\t7" defines the empty token; no final line feed needed
    // Text is looked up one code point at a time, so ə, space, ə give 5, 3, 5.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("ə ə")), (std::vector<int64_t>{5, 3, 5}));
    EXPECT_TRUE(tokenizer.tokenIds(std::string_view("")).empty());
    EXPECT_TRUE(warnings().empty());
    // Two-code-point tokens are only reached by token lists; a combining mark stands alone.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("aɪ")), std::vector<int64_t>{});
    // A list is looked up token by token, so aɪ is found whole; zz is dropped, and the two-warning
    // count below shows that this drop logs nothing.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"aɪ", "zz", "ə"}), (std::vector<int64_t>{9, 5}));
    // The combining mark is unknown on its own, and so is x; each appears once in the warning
    // although x occurs twice, and x is listed before the mark even though the mark comes first in
    // the text.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("ə\xCC\x81xəx")), (std::vector<int64_t>{5, 5}));
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "Skipped OOV phoneme tokens: a ɪ");
    EXPECT_EQ(logged[1], "Skipped OOV phoneme tokens: x \xCC\x81");
}

TEST_F(VantryTtsTokenizerTest, RefusesMalformedFiles) {
    struct Case {
        std::string bytes;
        std::string detail;
    };
    // Each line must be exactly one tab-separated token and id. Extra tabs, a space instead of a
    // tab, an empty id, a trailing \r, a negative id, and ids of 2^32 and 2^31 (past int32) are
    // each reported with the whole offending line. A repeated token and a missing _ have their own
    // messages; the last case reaches the pad check despite its empty trailing line.
    const std::vector<Case> cases = {
        {"_\t0\na\t1\tb\n", "malformed tokens.txt line: a\t1\tb"},
        {"_\t0\na 1\n", "malformed tokens.txt line: a 1"},
        {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
        {"_\t0\r\na\t1\r\n", "malformed tokens.txt line: _\t0\r"},
        {"_\t0\na\t-1\n", "malformed tokens.txt line: a\t-1"},
        {"_\t0\na\t4294967296\n", "malformed tokens.txt line: a\t4294967296"},
        {"_\t0\na\t2147483648\n", "malformed tokens.txt line: a\t2147483648"},
        {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
        {"a\t1\n\n", "tokens.txt has no pad token '_'"},
    };
    for (const auto& c : cases) {
        try {
            VantryTtsTokenizer tokenizer(write(c.bytes));
            // Reached only when construction did not throw; the expected detail names the failing
            // case.
            ADD_FAILURE() << c.detail;
        } catch (const VantryTtsError& error) {
            EXPECT_EQ(error.kind(), VantryTtsError::Kind::tokenizerFailed);
            EXPECT_EQ(error.detail(), c.detail);
        }
    }
    // The accepted extremes: a leading + is allowed, and 2147483647, the largest int32, is kept
    // while 2147483648 above is refused.
    EXPECT_EQ(VantryTtsTokenizer(write("_\t+0\nb\t2147483647\n")).tokenToId().at("b"), 2147483647);
}

TEST_F(VantryTtsTokenizerTest, UnreadableFilesFailWithTheirPath) {
    // A missing file and a file whose second token holds the bytes 0xFF 0xFE must fail the same
    // way, with the path in the detail.
    for (const auto& path : {dir_ / "missing.txt", write("_\t0\n\xFF\xFE\t1\n")}) {
        try {
            VantryTtsTokenizer tokenizer(path);
            ADD_FAILURE() << path;
        } catch (const VantryTtsError& error) {
            // rfind at position 0 can only match at the start, so this is a prefix check that
            // leaves the reason after the colon free.
            EXPECT_EQ(error.detail().rfind("cannot read " + path.string() + ": ", 0), 0u) << error.detail();
        }
    }
}

}  // namespace
}  // namespace tessaphone
