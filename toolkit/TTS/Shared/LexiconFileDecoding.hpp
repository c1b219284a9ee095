#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// Reading the pronunciation lexicon cache files: a JSON object whose "lower" (and optional
/// "caseSensitive") object maps words to arrays of phoneme tokens, with an optional "hAspire" array.
/// Failures carry the descriptions the platform's JSON decoder gives.
namespace tessaphone::LexiconFileDecoding {

struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using TokenMap = std::unordered_map<std::string, std::vector<std::string>>;

struct TokenLexiconFile {
    TokenMap lower;
    /// Absent when the file has no "caseSensitive" key.
    std::optional<TokenMap> caseSensitive;
    /// Absent when the file has no "hAspire" key.
    std::optional<std::vector<std::string>> hAspire;
};

/// The whole file; DecodeFailure when it cannot be read.
std::string readWholeFile(const std::filesystem::path& file);

/// Decodes the text; DecodeFailure for text that is not JSON, a missing "lower" or a value of the
/// wrong type.
TokenLexiconFile decode(std::string_view text);

/// "The data couldn’t be read because it is missing."
extern const char* const missingDataDescription;

}  // namespace tessaphone::LexiconFileDecoding
