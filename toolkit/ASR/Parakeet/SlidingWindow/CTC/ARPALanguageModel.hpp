#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The failure of reading an ARPA file.
class ARPAError : public Error {
public:
    enum class Kind { cannotOpen };

    /// "Cannot open ARPA file: " + path.
    static ARPAError cannotOpen(const std::filesystem::path& path);

    Kind kind() const { return Kind::cannotOpen; }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit ARPAError(std::filesystem::path path);
    std::filesystem::path path_;
};

/// The unigrams and bigrams of an ARPA language model, scored in natural-log units with back-off to
/// unigrams. Higher orders are read past.
///
/// Reading is forgiving, since the file is outside input: a line whose first field is not a finite
/// number, that is not valid UTF-8 or that is longer than 1 MiB is skipped with a warning; lines
/// after "\end\" are not read. A bigram may give its two words in two tab-separated fields or in one
/// field separated by a space (then the next field is the back-off).
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    /// ln 10, the factor applied to every value read.
    static constexpr float log10ToNat = 2.3025851f;
    /// The score of a word the model does not know (about ln 10^-10).
    static constexpr float unkLogProb = -23.026f;
    /// The longest line read; longer ones are skipped.
    static constexpr size_t maximumLineBytes = 1 << 20;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    /// Throws ARPAError cannotOpen when the file cannot be opened for reading; nothing else.
    static ARPALanguageModel load(const std::filesystem::path& url);

    /// The bigram's log-probability when the model has it; otherwise the previous word's back-off
    /// (0 without one) plus the word's unigram log-probability, or `unkLogProb` for an unknown word.
    float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace tessaphone
