#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// Byte-pair encoding of short texts (terms, words) with the tables of a "tokenizer.json": lower-case,
/// NFKC, spaces to "▁", optional leading "▁", one symbol per character, then the merge rules by rank.
/// Only the model's type, vocabulary and merges and the root "added_tokens" are read; normaliser,
/// pre-tokeniser and decoder sections are ignored. Immutable once loaded; safe to share between threads.
///
/// The file comes from outside: it is refused (limitExceeded) above `maxFileBytes`, with more than
/// `maxEntries` vocabulary pieces, merges or added tokens, or with a piece longer than `maxPieceBytes`.
class BpeTokenizer {
public:
    class Error : public tessaphone::Error {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType, limitExceeded };

        /// "tokenizer.json not found at <file path>"
        static Error fileNotFound(const std::filesystem::path& file);
        /// "Invalid JSON: <text>"
        static Error invalidJSON(std::string text);
        /// "Missing required field: <path>"
        static Error missingField(std::string path);
        /// "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
        static Error unsupportedTokenizerType(std::string type);
        /// "Tokenizer file too large: <what>"
        static Error limitExceeded(std::string what);

        Kind kind() const { return kind_; }
        /// The case's payload (file path, text, field path, type or limit).
        const std::string& detail() const { return detail_; }

    private:
        Error(Kind kind, std::string detail, std::string message);
        Kind kind_;
        std::string detail_;
    };

    static constexpr size_t maxFileBytes = 32 * 1024 * 1024;
    static constexpr size_t maxEntries = 1 << 20;
    static constexpr size_t maxPieceBytes = 1024;

    /// Reads "tokenizer.json" from `folder`. Read failures (std::system_error) and JSON syntax errors
    /// (nlohmann::json::parse_error) pass through unwrapped.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

    /// The same from the file's bytes (the loader after its read; used by the fuzz target).
    static std::shared_ptr<const BpeTokenizer> parse(std::string_view bytes);

    /// The ids of the text's pieces in order. `addSpecialTokens` has no effect. Never fails: a symbol
    /// without a piece takes the id of "<unk>" (added tokens first), else 0.
    std::vector<int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                bool prependWordBoundary = false) const;

    /// The word-boundary marker U+2581.
    static constexpr std::string_view wordBoundary = "\xE2\x96\x81";

private:
    struct PairHash {
        size_t operator()(const std::pair<std::string, std::string>& pair) const;
    };

    BpeTokenizer() = default;
    int64_t idOf(const std::string& symbol) const;

    std::unordered_map<std::string, int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, int64_t> addedTokens_;
    // Rank of the first rule for each pair (later duplicates can never match).
    std::unordered_map<std::pair<std::string, std::string>, size_t, PairHash> mergeRanks_;
};

}  // namespace tessaphone
