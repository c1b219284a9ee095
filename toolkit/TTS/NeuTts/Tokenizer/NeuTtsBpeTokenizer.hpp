#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/ByteLevelBpe.hpp"

namespace tessaphone {

/// Failures of reading a "tokenizer.json".
class TokenizerError : public Error {
public:
    /// "Malformed tokenizer.json: <detail>"
    static TokenizerError malformedTokenizerJson(const std::string& detail);
    const std::string& detail() const noexcept { return detail_; }

private:
    TokenizerError(std::string message, std::string detail);
    std::string detail_;
};

/// The byte-level BPE tokenizer of the NeuTTS language model, read from a "tokenizer.json": text to
/// token ids (added tokens written in the text are encoded as plain characters), and the ids of
/// special tokens by their text. Immutable; safe to share between threads.
class NeuTtsBpeTokenizer {
public:
    /// Throws TokenizerError for a root that is not an object or lacks model.vocab / model.merges;
    /// read, JSON and pattern errors pass through.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);

    std::vector<int64_t> encode(std::string_view text) const { return core_.encode(text); }
    /// Added tokens first, then the vocabulary.
    std::optional<int64_t> tokenId(std::string_view token) const;
    /// The longest vocabulary entry in bytes (see ByteLevelBpe::mayFit).
    int64_t longestEntryBytes() const { return core_.longestEntryBytes(); }

    /// The "Split" pattern of the pre-tokenizer (itself or the first member of its sequence), if any.
    static std::optional<std::string> extractSplitPattern(const nlohmann::json& root);
    /// The pattern used when the file names none.
    static std::string_view defaultPattern();

private:
    struct Parsed;
    explicit NeuTtsBpeTokenizer(Parsed parsed);

    ByteLevelBpe core_;
    std::unordered_map<std::string, int64_t> addedTokens_;
};

}  // namespace tessaphone
