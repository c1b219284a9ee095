#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::text {
class Regex;
}

namespace tessaphone {

/// The Chatterbox multilingual text tokenizer: a tokenizers-style JSON file ("model" -> "vocab" and
/// "merges", "added_tokens"), byte-pair merges over Unicode scalars, added tokens such as "[SPACE]"
/// and the language tags split out first. Immutable after loading.
class ChatterboxTokenizer {
public:
    /// Reads and parses the file: read and JSON errors pass through; a missing vocabulary, a
    /// non-integer id or a malformed added token is ChatterboxError malformedAsset.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);
    ~ChatterboxTokenizer();
    ChatterboxTokenizer(const ChatterboxTokenizer&) = delete;
    ChatterboxTokenizer& operator=(const ChatterboxTokenizer&) = delete;

    /// Lower-cases and decomposes (NFKD) the text, prefixes "[<language>]", marks spaces with
    /// "[SPACE]", splits out the added tokens and encodes the rest word by word. Never fails.
    std::vector<int64_t> encode(const std::string& text, const std::string& languageId) const;

    /// Punctuation clean-up applied before `encode`: a capital first letter, collapsed white space,
    /// ellipses, colons, dashes and curly quotes rewritten, and a sentence ender at the end.
    static std::string puncNorm(const std::string& text);

    /// Every id it can produce must be a row of the text embedding table (ChatterboxError malformedAsset).
    void validate(int64_t embeddingRows) const;

    int64_t unkId() const { return unkId_; }
    /// Added tokens, longest first (ties in file order).
    const std::vector<std::pair<std::string, int64_t>>& addedTokens() const { return addedTokens_; }

private:
    struct Segment {
        bool isAdded = false;
        int64_t id = 0;
        std::string text;
    };

    std::vector<Segment> splitAddedTokens(const std::string& text) const;
    std::vector<int64_t> bpe(const std::string& word) const;

    std::vector<std::pair<std::string, int64_t>> vocabOrder_;  // file order, for validation messages
    std::unordered_map<std::string, int64_t> vocab_;
    std::vector<std::pair<std::string, int64_t>> addedTokens_;
    std::vector<int64_t> addedTokenCharacters_;
    std::unordered_map<std::string, int64_t> mergeRank_;
    int64_t unkId_ = 1;
    std::unique_ptr<platform::text::Regex> splitRegex_;
};

}  // namespace tessaphone
