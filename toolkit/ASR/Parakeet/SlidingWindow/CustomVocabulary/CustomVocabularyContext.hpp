#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

struct CtcModels;
enum class CtcModelVariant;

/// The root object of the JSON form of a custom-vocabulary file.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int64_t> minTermLength;
};

void to_json(nlohmann::json& json, const CustomVocabularyConfig& config);
void from_json(const nlohmann::json& json, CustomVocabularyConfig& config);

/// A user's list of custom terms with its thresholds, loaded from a JSON or plain-text file.
///
/// Files are outside input, written by hand: a file above `maxFileBytes`, with more than `maxTerms` terms,
/// or a term with more than `maxListLength` aliases or ids is refused with FileError limitExceeded; a
/// plain-text file that is not UTF-8 with FileError invalidUtf8. A leading UTF-8 byte-order mark of a
/// plain-text file is not part of the first term. The user's terms are logged at debug level only;
/// warnings carry counts.
struct CustomVocabularyContext {
    class FileError : public tessaphone::Error {
    public:
        enum class Kind { limitExceeded, invalidUtf8 };
        /// "Custom vocabulary file too large: <what>"
        static FileError limitExceeded(std::string what);
        /// "Custom vocabulary file is not valid UTF-8: <path>"
        static FileError invalidUtf8(const std::filesystem::path& path);
        Kind kind() const { return kind_; }

    private:
        FileError(Kind kind, std::string message);
        Kind kind_;
    };

    static constexpr size_t maxFileBytes = 16 * 1024 * 1024;
    static constexpr size_t maxTerms = 100000;
    static constexpr size_t maxListLength = 4096;

    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    int64_t minTermLength = 3;

    /// Picks the form by content: JSON when the first byte that is not space, tab, LF or CR is "{".
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
    /// The JSON form. Read errors (std::system_error) and decoding errors (nlohmann::json exceptions) pass
    /// through.
    static CustomVocabularyContext load(const std::filesystem::path& file);
    /// The plain-text form: one term per line, "term: alias, alias", "#" comments.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);

    /// The two forms from the file's bytes (the loaders after their read; used by the fuzz target).
    static CustomVocabularyContext parseJson(std::string_view bytes);
    static CustomVocabularyContext parseSimpleFormat(std::string_view text,
                                                     const std::filesystem::path& source);

    struct TokenizedContext;
    /// Gives terms without CTC ids the ids of `encode(text)`, dropping the terms that encode to nothing.
    TokenizedContext tokenizingMissingCtcTokens(
        const std::function<std::vector<int64_t>(std::string_view)>& encode) const;

    struct LoadedWithCtcTokens;
    /// Downloads and loads the CTC model set of `ctcVariant`, loads the file, and gives every term the ids
    /// of the set's tokenizer (replacing its own; terms without ids are dropped, `tokenIds` cleared).
    static LoadedWithCtcTokens loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);
};

struct CustomVocabularyContext::TokenizedContext {
    CustomVocabularyContext context;
    int64_t tokenizedCount = 0;
    std::vector<std::string> droppedTerms;
};

namespace detail {
/// Clean-up of a term text: the cleaned text and the warnings, in the order of the checks.
struct SanitizedTerm {
    std::string sanitized;
    std::vector<std::string> warnings;
};
SanitizedTerm sanitizeVocabularyTerm(std::string_view text);
}  // namespace detail

}  // namespace tessaphone
