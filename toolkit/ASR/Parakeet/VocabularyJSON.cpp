/*
 * Reads a vocabulary file whole and turns a parsed document into an id-to-piece map, either by
 * array position or by the object keys that `vocabularyKeyId` accepts.
 */
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <nlohmann/json.hpp>

namespace tessaphone {

std::string readVocabularyFile(const std::filesystem::path& file) {
    // Binary mode keeps the bytes unchanged, with no newline translation.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Cannot read vocabulary", file,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<int64_t> vocabularyKeyId(std::string_view key) {
    bool negative = false;
    // The sign is removed before the digit check, so "+7" and "-7" pass while "7+" and "+" fail.
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    if (key.empty()) return std::nullopt;
    for (char c : key)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so that the most negative id is accepted.
    std::string text = (negative ? "-" : "") + std::string(key);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values beyond 64 bits fail here. For example, "9223372036854775808" gives nothing, while
    // "-9223372036854775808" parses.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<TokenVocabulary> vocabularyFromJSON(const nlohmann::json& document) {
    TokenVocabulary vocabulary;
    if (document.is_array()) {
        // An empty array gives an empty vocabulary.
        for (std::size_t i = 0; i < document.size(); ++i) {
            if (!document[i].is_string()) return std::nullopt;
            vocabulary[static_cast<int64_t>(i)] = document[i].get<std::string>();
        }
        return vocabulary;
    }
    if (document.is_object()) {
        // Every value is checked before anything is inserted, so one non-string value rejects the
        // whole object.
        for (const auto& [key, value] : document.items())
            if (!value.is_string()) return std::nullopt;
        for (const auto& [key, value] : document.items()) {
            // Invalid keys are skipped silently. Keys naming the same id, such as "7", "07" and
            // "+7", overwrite one another in the object's iteration order.
            if (auto id = vocabularyKeyId(key)) vocabulary[*id] = value.get<std::string>();
        }
        return vocabulary;
    }
    return std::nullopt;
}

}  // namespace tessaphone
