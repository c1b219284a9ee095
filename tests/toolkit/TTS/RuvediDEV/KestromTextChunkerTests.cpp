#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextChunker.hpp"

namespace tessaphone {
namespace {

/// Splits at spaces and before each ".", "!", "?" and ","; the first piece of a word carries the
/// word-start mark "▁", as in a SentencePiece vocabulary, so the sentence-end text ".!...?"
/// encodes to "▁." followed by the bare marks. Ids are handed out on first sight.
class TestTokenizer : public KestromChunkTokenizer {
public:
    bool failEncode = false;
    bool failDecode = false;

    std::vector<int64_t> encode(const std::string& text) const override {
        if (failEncode) throw std::runtime_error("encode failed");
        std::vector<int64_t> ids;
        std::string piece;
        bool wordStart = true;
        auto flush = [&] {
            if (piece.empty()) return;
            ids.push_back(idOf((wordStart ? "\u2581" : "") + piece));
            piece.clear();
            wordStart = false;
        };
        for (const char c : text) {
            if (c == ' ') {
                flush();
                wordStart = true;
            } else if (c == '.' || c == '!' || c == '?' || c == ',') {
                flush();
                piece = c;
                flush();
            } else {
                piece += c;
            }
        }
        flush();
        return ids;
    }

    std::string decode(std::span<const int64_t> ids) const override {
        if (failDecode) throw std::runtime_error("decode failed");
        std::string text;
        for (const int64_t id : ids) {
            std::string piece = pieces_.at(static_cast<std::size_t>(id));
            if (piece.starts_with("\u2581")) piece.replace(0, 3, " ");
            text += piece;
        }
        if (text.starts_with(' ')) text.erase(0, 1);
        return text;
    }

private:
    int64_t idOf(const std::string& piece) const {
        const auto [it, added] = ids_.try_emplace(piece, static_cast<int64_t>(pieces_.size()));
        if (added) pieces_.push_back(piece);
        return it->second;
    }
    mutable std::map<std::string, int64_t> ids_;
    mutable std::vector<std::string> pieces_;
};

/// A sentence of `tokens` tokens: words "w" and a final ".".
std::string sentence(int tokens, const std::string& word = "w") {
    std::string text;
    for (int i = 0; i + 1 < tokens; ++i)
        text += (i ? " " : "") + word;
    return text + ".";
}

using Chunks = std::vector<std::string>;

TEST(KestromTextChunkerTest, PacksWholeSentencesWithinTheBudget) {
    TestTokenizer tokenizer;
    const std::string a = sentence(20, "a");
    const std::string b = sentence(20, "b");
    const std::string c = sentence(20, "c");
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences(a + " " + b + " " + c, tokenizer, 50),
              (Chunks{"A" + a.substr(1) + " " + b, c}));
    // A sentence over the budget is a chunk of its own, never split.
    const std::string long80 = sentence(80, "x");
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences(long80, tokenizer, 50),
              (Chunks{"X" + long80.substr(1)}));
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences("one. " + long80 + " two.", tokenizer, 50),
              (Chunks{"One.", long80, "two."}));
    EXPECT_EQ(KestromTextChunker::maxTokensPerChunk, 50);
}

TEST(KestromTextChunkerTest, SentencesEndAfterTheWholeRunOfEndMarks) {
    TestTokenizer tokenizer;
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences("Wait... what?!", tokenizer, 4),
              (Chunks{"Wait...", "what?!"}));
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences("Wait... what?!", tokenizer, 7),
              (Chunks{"Wait... what?!"}));
    // The word-start piece of the end text ("▁.") is not an end mark: "A . B." stays one sentence.
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences("A . B", tokenizer, 1), (Chunks{"A . B."}));
    // Commas do not end sentences.
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences("a, b. c", tokenizer, 1), (Chunks{"A, b.", "c."}));
}

TEST(KestromTextChunkerTest, PreparesThePromptFirst) {
    TestTokenizer tokenizer;
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences("  hello\n there ", tokenizer, 50),
              (Chunks{"Hello there."}));
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences("", tokenizer, 50), Chunks{});
    EXPECT_EQ(KestromTextChunker::splitIntoBestSentences(" \n\t", tokenizer, 50), Chunks{});
    // chunk() normalises before packing.
    EXPECT_EQ(KestromTextChunker::chunk("it costs $5. \u2605\u2605", tokenizer, 5),
              (Chunks{"It costs 5 dollars.", "2 stars."}));
    EXPECT_EQ(KestromTextChunker::chunk("", tokenizer, 5), Chunks{});
}

TEST(KestromTextChunkerTest, TokenizerErrorsArePassedOn) {
    TestTokenizer tokenizer;
    tokenizer.failEncode = true;
    EXPECT_THROW(KestromTextChunker::chunk("Hello.", tokenizer, 50), std::runtime_error);
    tokenizer.failEncode = false;
    tokenizer.failDecode = true;
    EXPECT_THROW(KestromTextChunker::splitIntoBestSentences("Hello.", tokenizer, 50), std::runtime_error);
}

}  // namespace
}  // namespace tessaphone
