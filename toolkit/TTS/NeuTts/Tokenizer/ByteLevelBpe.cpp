/*
 * Implements byte-level BPE encoding. encodeInto cuts the text with the split regex. mapBytes
 * turns each piece's bytes into one-character symbols through the static byteChars table.
 * mergeByRank repeatedly joins the best-ranked adjacent pair, and each surviving symbol is looked
 * up in the vocabulary. The vocabulary, merge ranks and regex are set once in the constructor, and
 * the only other state is the byte table, built on first use.
 */
#include "toolkit/TTS/NeuTts/Tokenizer/ByteLevelBpe.hpp"

#include <limits>

namespace tessaphone {

namespace {

// Handles code points below 0x10000 only. byteChars never passes more than 323, since 68 bytes
// take values counted up from 256, so every non-ASCII entry uses the two-byte branch.
std::string utf8(uint32_t codePoint) {
    std::string out;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

/// Number of code points in a UTF-8 string (each stands for one byte of the original text).
int64_t symbolLength(std::string_view text) {
    int64_t count = 0;
    for (const char c : text) {
        // Counts lead bytes and skips continuation bytes (10xxxxxx). Every byteChars symbol is one
        // code point, so the count equals the original byte count: the two-byte symbol for byte 0
        // counts as 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

ByteLevelBpe::ByteLevelBpe(std::unordered_map<std::string, int64_t> vocab,
                           std::unordered_map<std::string, int64_t> mergeRank, std::string_view splitPattern)
    : vocab_(std::move(vocab)), mergeRank_(std::move(mergeRank)), splitRegex_(splitPattern) {
    // Starts from 1, so an empty vocabulary still leaves mayFit a positive bound per token.
    for (const auto& entry : vocab_) longestEntryBytes_ = std::max(longestEntryBytes_, symbolLength(entry.first));
}

const std::array<std::string, 256>& ByteLevelBpe::byteChars() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> chars;
        uint32_t next = 256;
        for (uint32_t b = 0; b < 256; ++b) {
            // Printable bytes keep their own value as code point, and each other byte takes the
            // next code point from 256 on, in byte order. So byte 0 becomes 256, and space (32,
            // the 33rd non-printable byte) becomes 288, keeping every byte's symbol distinct.
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
            chars[b] = utf8(printable ? b : next++);
        }
        return chars;
    }();
    return table;
}

std::vector<std::string> ByteLevelBpe::mapBytes(std::string_view piece) {
    const auto& table = byteChars();
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char c : piece) symbols.push_back(table[static_cast<unsigned char>(c)]);
    return symbols;
}

std::vector<std::string> ByteLevelBpe::bpe(std::vector<std::string> symbols) const {
    return mergeByRank(std::move(symbols), mergeRank_);
}

std::vector<std::string> ByteLevelBpe::mergeByRank(std::vector<std::string> symbols,
                                                   const std::unordered_map<std::string, int64_t>& mergeRank) {
    std::string key;
    while (symbols.size() >= 2) {
        int64_t bestRank = std::numeric_limits<int64_t>::max();
        size_t best = symbols.size();
        // Scans every adjacent pair each round, and the strict < keeps the leftmost pair on equal
        // ranks. Each round is linear and removes one symbol, so the cost per piece is quadratic.
        // For example, a,b,c with ranks "a b"=5 and "b c"=2 becomes a,bc first.
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            const auto found = mergeRank.find(key);
            if (found != mergeRank.end() && found->second < bestRank) {
                bestRank = found->second;
                best = i;
            }
        }
        // When no adjacent pair has a rank, the loop stops and the remaining symbols stay
        // unmerged.
        if (best == symbols.size()) break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

void ByteLevelBpe::encodeInto(std::string_view text, std::vector<int64_t>& out) const {
    for (const auto& match : splitRegex_.matches(text)) {
        const auto piece = text.substr(match.range.location, match.range.length);
        for (const auto& symbol : bpe(mapBytes(piece))) {
            const auto found = vocab_.find(symbol);
            // A symbol absent from the vocabulary is dropped, with no id and no error.
            if (found != vocab_.end()) out.push_back(found->second);
        }
    }
}

std::vector<int64_t> ByteLevelBpe::encode(std::string_view text) const {
    std::vector<int64_t> out;
    encodeInto(text, out);
    return out;
}

bool ByteLevelBpe::mayFit(size_t textBytes, int64_t window, int64_t longestEntryBytes) {
    // A non-positive window fits only empty text. Otherwise window 2048 and longest entry 16 allow
    // at most 32768 bytes.
    if (window <= 0) return textBytes == 0;
    return textBytes <= static_cast<size_t>(window) * static_cast<size_t>(std::max<int64_t>(longestEntryBytes, 1));
}

}  // namespace tessaphone
