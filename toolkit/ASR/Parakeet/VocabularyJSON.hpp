#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaphone {

/// Token id to piece, as the transducer model sets hold their vocabularies.
using TokenVocabulary = std::unordered_map<int64_t, std::string>;

/// The vocabulary of a parsed vocabulary document: an array of strings (the index is the id) or an
/// object of strings keyed by decimal ids (an optional leading "+" or "-"; keys that are empty or not
/// 64-bit integers are skipped). Nothing for any other shape (an array holding a non-string, an object
/// with a non-string value, a number ...).
std::optional<TokenVocabulary> vocabularyFromJSON(const nlohmann::json& document);

/// The whole text of a vocabulary file; `std::filesystem::filesystem_error` ("Cannot read vocabulary")
/// when it cannot be opened.
std::string readVocabularyFile(const std::filesystem::path& file);

/// The id a vocabulary key names: optional sign, then decimal digits only, within 64 bits.
std::optional<int64_t> vocabularyKeyId(std::string_view key);

}  // namespace tessaphone
