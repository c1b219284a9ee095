// The byte-level BPE shared by NeuTTS and Chatterbox Nano: byte table, pieces of the default split
// pattern, merge order, "tokenizer.json" forms and faults, and the size refusal.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/ByteLevelBpe.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using Strings = std::vector<std::string>;

// Printable bytes map to themselves, and the rest map in order to characters from U+0100 on, e.g.
// 0 to U+0100, 32 to U+0120 and 127 to U+0121.
TEST(ByteLevelBpeTest, ByteTable) {
    const auto& table = ByteLevelBpe::byteChars();
    const std::pair<int, std::string> cases[] = {
        {0, "\u0100"}, {32, "\u0120"}, {33, "!"}, {126, "~"}, {127, "\u0121"},
        {160, "\u0142"}, {161, "\u00a1"}, {172, "\u00ac"}, {173, "\u0143"}, {174, "\u00ae"}, {255, "\u00ff"},
        {10, "\u010a"},
    };
    for (const auto& [byte, expected] : cases) EXPECT_EQ(table[static_cast<size_t>(byte)], expected) << byte;
    // 256 distinct strings prove the table is one-to-one, so every byte can be recovered from its
    // character.
    std::set<std::string> distinct(table.begin(), table.end());
    EXPECT_EQ(distinct.size(), 256u);
}

TEST(ByteLevelBpeTest, DefaultPatternPieces) {
    // The pattern's length of 110 bytes pins the default pattern exactly.
    EXPECT_EQ(NeuTtsBpeTokenizer::defaultPattern().size(), 110u);
    // A vocabulary of every single byte character: each piece's bytes come back one id per byte.
    std::unordered_map<std::string, int64_t> vocab;
    const auto& table = ByteLevelBpe::byteChars();
    // Each byte character gets its byte value as id, so any unmerged byte comes back as its raw
    // value.
    for (int64_t b = 0; b < 256; ++b) vocab[table[static_cast<size_t>(b)]] = b;
    // Merges that join whole pieces: a space before a word stays with the word.
    std::unordered_map<std::string, int64_t> merges = {
        {"\u0120 h", 0}, {"\u0120h e", 1}, {"\u0120he l", 2}, {"\u0120hel l", 3}, {"\u0120hell o", 4},
        {"\u010a \u010a", 5}};
    vocab["\u0120hello"] = 1000;
    vocab["\u010a\u010a"] = 1001;
    const ByteLevelBpe bpe(vocab, merges, NeuTtsBpeTokenizer::defaultPattern());
    EXPECT_TRUE(bpe.encode("").empty());
    // "a hello" splits into "a" and " hello"; the second piece merges through ranks 0 to 4 into
    // "Ġhello" (id 1000), and "a" stays 97.
    EXPECT_EQ(bpe.encode("a hello"), (std::vector<int64_t>{'a', 1000}));
    // No merges touch digits, so each byte of the piece remains its own id.
    EXPECT_EQ(bpe.encode("2024"), (std::vector<int64_t>{'2', '0', '2', '4'}));
    // The two newlines stay one piece and merge by rank 5 into id 1001, between 'a' and 'b'.
    EXPECT_EQ(bpe.encode("a\n\nb"), (std::vector<int64_t>{'a', 1001, 'b'}));
    // "é" is encoded as its two UTF-8 bytes, 0xC3 and 0xA9, each passed through the byte table.
    EXPECT_EQ(bpe.encode("\u00e9"), (std::vector<int64_t>{0xC3, 0xA9}));
    // Length is counted in original bytes: "Ġhello" stands for the six bytes " hello", not its
    // seven UTF-8 bytes.
    EXPECT_EQ(bpe.longestEntryBytes(), 6);
}

TEST(ByteLevelBpeTest, MergeOrder) {
    // With equal ranks the leftmost pair merges first, and no rule joins "ab" with "c".
    const ByteLevelBpe leftmost({}, {{"a b", 0}, {"b c", 0}}, "\\S+");
    EXPECT_EQ(leftmost.bpe({"a", "b", "c"}), (Strings{"ab", "c"}));
    // The lower rank wins wherever it stands: "b c" (rank 0) merges before "a b" (rank 1).
    const ByteLevelBpe lower({}, {{"a b", 1}, {"b c", 0}}, "\\S+");
    EXPECT_EQ(lower.bpe({"a", "b", "c"}), (Strings{"a", "bc"}));
    const ByteLevelBpe triple({}, {{"a a", 0}}, "\\S+");
    // One merge per pair: the first two symbols join, and no rule "aa a" exists for the rest.
    EXPECT_EQ(triple.bpe({"a", "a", "a"}), (Strings{"aa", "a"}));
    EXPECT_EQ(triple.bpe({"a"}), (Strings{"a"}));
    const ByteLevelBpe chain({}, {{"a a", 0}, {"aa aa", 1}}, "\\S+");
    // Merged symbols can merge again: a a a a becomes aa aa, then aaaa by rank 1.
    EXPECT_EQ(chain.bpe({"a", "a", "a", "a"}), (Strings{"aaaa"}));
    // Symbols outside the vocabulary are dropped.
    const ByteLevelBpe partial({{"aa", 7}}, {{"a a", 0}}, "\\S+");
    // "aaa" merges to "aa" and "a"; "a" has no id, so only 7 is left.
    EXPECT_EQ(partial.encode("aaa"), (std::vector<int64_t>{7}));
}

TEST(ByteLevelBpeTest, SizeRefusalRule) {
    // The rule is bytes ≤ limit × bytes per id: 10 ≤ 5 × 2 passes, but 11 would need 6 ids.
    EXPECT_TRUE(ByteLevelBpe::mayFit(10, 5, 2));
    EXPECT_FALSE(ByteLevelBpe::mayFit(11, 5, 2));
    EXPECT_TRUE(ByteLevelBpe::mayFit(0, 0, 4));
    EXPECT_FALSE(ByteLevelBpe::mayFit(1, 0, 4));
    // 1 MiB against 768 × 16 = 12288 bytes is refused.
    EXPECT_FALSE(ByteLevelBpe::mayFit(1 << 20, 768, 16));
}

class NeuTtsBpeTokenizerFileTest : public ::testing::Test {
protected:
    // Each call overwrites the same tokenizer.json in the test's directory.
    fs::path write(const std::string& content) {
        const fs::path path = directory / "tokenizer.json";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static nlohmann::json base() {
        // Holds the edge cases used below: a non-integer vocabulary value, a marker also present
        // in the vocabulary (id 9), an added token without an id, and a repeated added content.
        return {{"model", {{"vocab", {{"a", 1}, {"b", 2}, {"ab", 3}, {"x", "skip"}, {"<|TEXT_PROMPT_START|>", 9}}},
                           {"merges", nlohmann::json::array({"a b"})}}},
                {"added_tokens", nlohmann::json::array({{{"id", 50}, {"content", "<|TEXT_PROMPT_START|>"}},
                                                         {{"content", "no id"}},
                                                         {{"id", 51}, {"content", "<|X|>"}},
                                                         {{"id", 52}, {"content", "<|X|>"}}})}};
    }
    testing::TemporaryDirectory directory;
};

TEST_F(NeuTtsBpeTokenizerFileTest, LoadsAndLooksUp) {
    const NeuTtsBpeTokenizer tokenizer(write(base().dump()));
    EXPECT_EQ(tokenizer.encode("ab"), (std::vector<int64_t>{3}));
    EXPECT_EQ(tokenizer.tokenId("<|TEXT_PROMPT_START|>"), 50);  // added token before the vocabulary
    EXPECT_EQ(tokenizer.tokenId("<|X|>"), 52);                  // a repeated content keeps the last id
    EXPECT_EQ(tokenizer.tokenId("ab"), 3);
    EXPECT_EQ(tokenizer.tokenId("x"), std::nullopt);  // non-integer vocabulary values are skipped
    EXPECT_EQ(tokenizer.tokenId("no id"), std::nullopt);
    // Added tokens written in the text are ordinary characters.
    for (const int64_t id : tokenizer.encode("<|TEXT_PROMPT_START|>")) EXPECT_NE(id, 50);
}

TEST_F(NeuTtsBpeTokenizerFileTest, MergesForms) {
    auto json = base();
    // Without added tokens, the marker falls back to its vocabulary id 9, checked at the end.
    json.erase("added_tokens");
    json["model"]["vocab"]["cd"] = 4;
    json["model"]["vocab"]["c"] = 5;
    json["model"]["vocab"]["d"] = 6;
    // A three-string element and a number take ranks 0 and 1 but give no rule; "c d" has rank 2 and
    // the pair form ["a", "b"] rank 3.
    json["model"]["merges"] = nlohmann::json::array({nlohmann::json::array({"a", "b", "c"}), 7, "c d",
                                                     nlohmann::json::array({"a", "b"})});
    const NeuTtsBpeTokenizer tokenizer(write(json.dump()));
    // The default split makes "cd" and " ab"; "Ġ" has no id here, so it is dropped after "a b"
    // merges, leaving 4 and 3.
    EXPECT_EQ(tokenizer.encode("cd ab"), (std::vector<int64_t>{4, 3}));
    EXPECT_EQ(tokenizer.tokenId("<|TEXT_PROMPT_START|>"), 9);  // no added tokens: the vocabulary's id
}

TEST_F(NeuTtsBpeTokenizerFileTest, SplitPatternFromSequence) {
    auto json = base();
    // Whole runs of non-spaces are pieces: "ab" merges; under the default pattern "a-b" would be split.
    json["pre_tokenizer"] = {{"type", "Sequence"},
                             {"pretokenizers", nlohmann::json::array({{{"type", "ByteLevel"}},
                                                                      {{"type", "Split"}, {"pattern", {{"Regex", "[ab]+"}}}},
                                                                      {{"type", "Split"}, {"pattern", {{"Regex", "a"}}}}})}};
    const NeuTtsBpeTokenizer sequence(write(json.dump()));
    // The pieces are "ab", "-" and "ab"; "-" has no id and is dropped, giving 3 twice.
    EXPECT_EQ(sequence.encode("ab-ab"), (std::vector<int64_t>{3, 3}));
    // Only the first Split inside the Sequence gives the pattern; the later "a" is ignored.
    EXPECT_EQ(NeuTtsBpeTokenizer::extractSplitPattern(json), "[ab]+");
    // A top-level Split gives its own pattern, and a ByteLevel alone gives none.
    json["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "b"}}}};
    EXPECT_EQ(NeuTtsBpeTokenizer::extractSplitPattern(json), "b");
    json["pre_tokenizer"] = {{"type", "ByteLevel"}};
    EXPECT_EQ(NeuTtsBpeTokenizer::extractSplitPattern(json), std::nullopt);
}

TEST_F(NeuTtsBpeTokenizerFileTest, MalformedFiles) {
    const std::pair<std::string, std::string> cases[] = {
        {"[1, 2]", "Malformed tokenizer.json: root is not an object"},
        {R"({"model": {}})", "Malformed tokenizer.json: missing model.vocab"},
        {R"({"model": {"vocab": []}})", "Malformed tokenizer.json: missing model.vocab"},
        {R"({"model": {"vocab": {"a": 1}}})", "Malformed tokenizer.json: missing model.merges"},
        {R"({"model": {"vocab": {"a": 1}, "merges": {}}})", "Malformed tokenizer.json: missing model.merges"},
    };
    for (const auto& [content, message] : cases) {
        try {
            NeuTtsBpeTokenizer tokenizer(write(content));
            // Reached only if the constructor accepted the content.
            ADD_FAILURE() << content;
        } catch (const TokenizerError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    // Bad JSON, an absent file and a regex that does not compile also throw, of a type not checked
    // here.
    EXPECT_ANY_THROW(NeuTtsBpeTokenizer(write("{not json")));
    EXPECT_ANY_THROW(NeuTtsBpeTokenizer(directory / "missing.json"));
    auto json = base();
    json["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    EXPECT_ANY_THROW(NeuTtsBpeTokenizer(write(json.dump())));
}

}  // namespace
}  // namespace tessaphone
