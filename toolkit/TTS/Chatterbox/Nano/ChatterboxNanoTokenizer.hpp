#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/TTS/NeuTts/Tokenizer/ByteLevelBpe.hpp"

namespace tessaphone {

/// The text front end of Chatterbox Nano: punctuation normalisation, literal added tokens, then the
/// shared byte-level BPE over "vocab.json" and "merges.txt". Immutable; safe to share.
class ChatterboxNanoTokenizer {
public:
    /// Throws ChatterboxError malformedAsset ("<file>: not an object", "<file>: non-integer id for
    /// '<name>'"); read and JSON errors pass through.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);

    /// Tidies raw text: capital first letter, single spaces, plain punctuation, a final period.
    static std::string puncNorm(std::string_view text);
    /// Ids of a normalised text; added tokens written in it are recognised (longest first).
    std::vector<int64_t> encode(std::string_view text) const;
    /// Every vocabulary and added-token id must be a row of the text-embedding table.
    void validate(int64_t embeddingRows) const;

    /// The longest vocabulary entry or added token, in bytes of text.
    int64_t longestEntryBytes() const { return longestEntryBytes_; }
    /// The added tokens, longest content first.
    const std::vector<std::pair<std::string, int64_t>>& addedTokens() const { return addedTokens_; }

    /// The pre-tokenization pattern.
    static constexpr std::string_view splitPattern =
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

private:
    ChatterboxNanoTokenizer(ByteLevelBpe core, std::vector<std::pair<std::string, int64_t>> addedTokens);

    ByteLevelBpe core_;
    std::vector<std::pair<std::string, int64_t>> addedTokens_;
    int64_t longestEntryBytes_ = 1;
};

}  // namespace tessaphone
