/*
 * Checks how the tokenizer loads a JSON vocabulary mapping ids to pieces and turns id lists back
 * into text. Each vocabulary is written to a temporary file. Decoding is compared row by row, and
 * malformed files must throw the matching exception type.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace tessaphone {
namespace {

using testing::TemporaryDirectory;

// This is the marker byte sequence that decoding turns into spaces.
const std::string marker = "\xE2\x96\x81";

std::filesystem::path writeVocabulary(const TemporaryDirectory& directory, const std::string& text) {
    const auto path = directory.path() / "vocab.json";
    testing::writeBytes(path, std::as_bytes(std::span(text.data(), text.size())));
    return path;
}

TEST(TokenizerTest, DecodesIdsWithTheJoiningRule) {
    TemporaryDirectory directory;
    // The keys mix valid ids with awkward ones. A negative id, a leading plus and leading zeros
    // still parse, while non-numeric keys, keys with trailing letters and overflowing keys are
    // dropped.
    nlohmann::json vocabulary = {{"1", marker + "hello"},
                                 {"2", marker + "wor"},
                                 {"3", "ld"},
                                 {"4", marker},
                                 {"5", "tab\t"},
                                 {"-1", "neg"},
                                 {"abc", "ignored"},
                                 {"6", "line\n"},
                                 {"7", "a" + marker + "b"},
                                 {"+8", "plus"},
                                 {"0009", "zeros"},
                                 {"9x", "no"},
                                 {"99999999999999999999", "too big"}};
    const Tokenizer tokenizer(writeVocabulary(directory, vocabulary.dump()));
    struct Row {
        std::vector<int64_t> ids;
        std::string text;
    };
    // The joined text is trimmed at both ends, so a lone marker decodes to nothing. A marker
    // between words survives as an extra inner space, as in row {1, 4, 2, 3}.
    const Row rows[] = {
        {{}, ""},
        {{1, 2, 3}, "hello world"},
        {{2, 99, 3}, "world"},  // an unknown id leaves no trace
        {{4}, ""},
        {{1, 4, 2, 3}, "hello  world"},
        {{3, 4, 3}, "ld ld"},
        {{5, 3}, "tab\tld"},  // a tab inside stays
        {{3, 5}, "ldtab"},    // and is trimmed at the end
        {{6}, "line\n"},      // line breaks are not trimmed
        {{-1}, "neg"},
        {{7}, "a b"},  // markers anywhere become spaces
        {{8, 9}, "pluszeros"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tokenizer.decode(row.ids), row.text) << ::testing::PrintToString(row.ids);

    EXPECT_EQ(tokenizer.piece(1), marker + "hello");
    EXPECT_EQ(tokenizer.rawToken(5), "tab\t");
    EXPECT_EQ(tokenizer.piece(99), std::nullopt);
    // "abc", "9x" and the out-of-range name are not ids.
    EXPECT_EQ(tokenizer.vocabulary().size(), 10u);
    // Key "0009" is stored under id 9.
    EXPECT_EQ(tokenizer.vocabulary().at(9), "zeros");
}

// A missing file throws a system error and broken JSON throws the parser's own exception. Valid
// JSON that is not an object of string values throws invalid_argument.
TEST(TokenizerTest, UnusableFilesAreRefused) {
    TemporaryDirectory directory;
    EXPECT_THROW(Tokenizer(directory.path() / "missing.json"), std::system_error);
    EXPECT_THROW(Tokenizer(writeVocabulary(directory, "{\"1\": \"a\",")), nlohmann::json::exception);
    for (const char* text : {"[\"a\", \"b\"]", "{\"1\": 5}", "{\"1\": null}", "\"a\""})
        EXPECT_THROW(Tokenizer(writeVocabulary(directory, text)), std::invalid_argument) << text;
}

}  // namespace
}  // namespace tessaphone
