#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace tessaphone {

/// Turns the token ids of a transducer or CTC decoder back into text, with the vocabulary of
/// "vocab.json": a JSON object whose member names are token ids in decimal and whose values are
/// the pieces (the word marker "▁", U+2581, stands for a preceding space). Decoding only; built
/// once per model load and shared read-only (no locking needed).
///
/// Member names that are not decimal integers (an optional single sign, then ASCII digits, within
/// 64 bits; leading zeros allowed) stay in the raw map but are not decodable. When two names mean
/// the same id (7 and 007) the one that comes later in the file wins.
///
/// Errors at construction: the file's read error (`std::system_error`), the JSON reader's error
/// (`nlohmann::json::exception`) for text that is not JSON, and `std::invalid_argument` for JSON
/// whose top level is not an object of string values.
class Tokenizer final {
public:
    /// Id to piece.
    using Vocabulary = std::unordered_map<int64_t, std::string>;

    explicit Tokenizer(const std::filesystem::path& vocabPath);

    /// The pieces of the ids found, joined without separators; every "▁" becomes a space and
    /// spaces and tabs (horizontal white space, not line breaks) are trimmed at both ends.
    std::string decode(std::span<const int64_t> ids) const;

    /// The piece of an id exactly as stored (marker included), or nothing.
    std::optional<std::string> piece(int64_t forId) const;
    std::optional<std::string> rawToken(int64_t forId) const { return piece(forId); }

    /// The decodable vocabulary: id to piece.
    const Vocabulary& vocabulary() const { return idToToken_; }

private:
    std::unordered_map<std::string, std::string> vocab_;
    Vocabulary idToToken_;
};

/// Every "▁" of `pieces` replaced by a space (nothing trimmed): the text of one token.
std::string spacingWordMarkers(std::string_view pieces);

/// Every "▁" of `text` replaced by a space, then horizontal white space trimmed from both ends:
/// the rule by which the recognizers turn joined pieces into text.
std::string textFromPieces(std::string_view joined);

}  // namespace tessaphone
