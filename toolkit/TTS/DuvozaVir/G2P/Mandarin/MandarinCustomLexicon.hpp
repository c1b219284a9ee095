#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinBopomofo.hpp"

namespace tessaphone {

/// A user's Mandarin pronunciation overrides: words to tone-digit pinyin syllables or raw zhuyin,
/// matched longest first. One word per line: the word, then its tokens ("zi4", or "@" and zhuyin
/// with tone digits), separated by white space; "#" lines are comments. Immutable value. Every
/// failure is DuvozaVirError::inputProcessingFailed.
class MandarinCustomLexicon {
public:
    /// Zhuyin text used as written.
    struct Bopomofo {
        std::string text;
        bool operator==(const Bopomofo&) const = default;
    };
    using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
    using Entries = std::map<std::string, std::vector<Token>>;

    struct Match {
        int64_t length = 0;
        std::vector<Token> tokens;
        bool operator==(const Match&) const = default;
    };

    MandarinCustomLexicon() = default;
    explicit MandarinCustomLexicon(Entries entries);
    /// Validates every word and parses every raw token.
    static MandarinCustomLexicon fromRawEntries(const std::map<std::string, std::vector<std::string>>& entries);
    static MandarinCustomLexicon parse(std::string_view text);
    /// File read errors pass through unchanged.
    static MandarinCustomLexicon load(const std::filesystem::path& url);
    static const MandarinCustomLexicon& empty();

    /// The longest entry matching the Characters from `start` on.
    std::optional<Match> longestMatch(const std::vector<std::string>& chars, size_t start) const;
    /// The union, `other`'s tokens winning for a word both define.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    const Entries& entries() const { return entries_; }
    int64_t maxKeyCharCount() const { return maxKeyCharCount_; }
    size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }
    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    Entries entries_;
    int64_t maxKeyCharCount_ = 0;
};

}  // namespace tessaphone
