#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The single-character and phrase pinyin dictionaries of the Mandarin front end, read once from
/// "pinyin_single.bin" and "pinyin_phrases.bin". Readings are tone-marked pinyin, kept as stored.
/// Immutable after loading.
class MandarinPinyinDict {
public:
    /// A dictionary file that ran short or holds bad text.
    class LoadError : public Error {
    public:
        enum class Kind { truncated };
        /// "Mandarin G2P dict <name> is truncated"
        static LoadError truncated(std::string name);
        Kind kind() const { return Kind::truncated; }
        const std::string& name() const { return name_; }

    private:
        LoadError(std::string message, std::string name) : Error(std::move(message)), name_(std::move(name)) {}
        std::string name_;
    };

    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<uint32_t, std::vector<std::string>>;

    MandarinPinyinDict() = default;
    MandarinPinyinDict(Phrases phrases, Singles singles);

    /// Reads and parses the singles file, then the phrases file. File errors pass through
    /// unchanged (std::system_error); malformed content throws LoadError.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
    static Singles parseSingles(std::string_view data);
    static Phrases parsePhrases(std::string_view data);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    /// Largest Character count of any phrase key, at least 1.
    int64_t maxPhraseCharCount() const { return maxPhraseCharCount_; }

private:
    Phrases phrases_;
    Singles singles_;
    int64_t maxPhraseCharCount_ = 1;
};

}  // namespace tessaphone
