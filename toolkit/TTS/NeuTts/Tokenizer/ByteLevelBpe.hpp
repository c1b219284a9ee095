#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/Regex.hpp"

namespace tessaphone {

/// The piece pipeline of a byte-level BPE tokenizer, shared by the NeuTTS and Chatterbox Nano
/// tokenizers: pieces cut by a split pattern, each piece's UTF-8 bytes mapped to printable symbols,
/// merged by rank (lowest first, leftmost on ties) and looked up in the vocabulary. Symbols missing
/// from the vocabulary are dropped. Immutable once built.
class ByteLevelBpe {
public:
    ByteLevelBpe(std::unordered_map<std::string, int64_t> vocab, std::unordered_map<std::string, int64_t> mergeRank,
                 std::string_view splitPattern);

    /// The ids of every piece of the text, in order.
    std::vector<int64_t> encode(std::string_view text) const;
    /// Appends the ids of the text's pieces to `out`.
    void encodeInto(std::string_view text, std::vector<int64_t>& out) const;

    /// Entry b is the one-character (UTF-8) string that stands for byte b.
    static const std::array<std::string, 256>& byteChars();
    /// The piece's bytes as symbols, one per byte.
    static std::vector<std::string> mapBytes(std::string_view piece);
    /// Merges the symbols by the merge ranks (keys "left right").
    std::vector<std::string> bpe(std::vector<std::string> symbols) const;
    /// Merges adjacent symbols while a pair has a rank in `mergeRank` (keys "left right"): the pair of
    /// the lowest rank first, the leftmost of equal ones.
    static std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                                const std::unordered_map<std::string, int64_t>& mergeRank);

    const std::unordered_map<std::string, int64_t>& vocab() const { return vocab_; }
    /// The longest vocabulary entry in bytes of the original text (each symbol character is one byte).
    int64_t longestEntryBytes() const { return longestEntryBytes_; }

    /// Whether a text of this many UTF-8 bytes can fit in `window` tokens at all when no token covers
    /// more than `longestEntryBytes` bytes; callers refuse longer texts before the merge loop runs
    /// (its cost grows with the square of a piece's length).
    static bool mayFit(size_t textBytes, int64_t window, int64_t longestEntryBytes);

private:
    std::unordered_map<std::string, int64_t> vocab_;
    std::unordered_map<std::string, int64_t> mergeRank_;
    platform::text::Regex splitRegex_;
    int64_t longestEntryBytes_ = 1;
};

}  // namespace tessaphone
