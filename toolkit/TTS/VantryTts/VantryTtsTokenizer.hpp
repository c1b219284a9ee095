#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaphone {

/// The VantryTTS text encoder's vocabulary, read from "tokens.txt": one token, a tab and its id
/// per line. A phoneme string is converted code point by code point; symbols the table lacks are
/// dropped with one warning per call. Immutable after construction; safe to share between threads.
class VantryTtsTokenizer {
public:
    /// Reads and checks the file; throws VantryTtsError::tokenizerFailed ("cannot read ...",
    /// "malformed tokens.txt line: ...", "duplicate token: ...", "tokens.txt has no pad token '_'").
    /// Ids must lie in 0...2147483647, the range of the encoder's 32-bit "tokens" input.
    explicit VantryTtsTokenizer(const std::filesystem::path& tokensFileURL);

    /// One id per code point of the string that the table knows, in order; the others are left out
    /// and named in one warning ("Skipped OOV phoneme tokens: ...").
    std::vector<int64_t> tokenIds(std::string_view phonemes) const;
    /// The ids of the token strings the table knows, in order; the others are left out silently.
    std::vector<int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::unordered_map<std::string, int64_t>& tokenToId() const { return tokenToId_; }
    int64_t padId() const { return padId_; }

private:
    std::unordered_map<std::string, int64_t> tokenToId_;
    int64_t padId_ = 0;
};

}  // namespace tessaphone
