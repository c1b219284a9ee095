#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tessaphone {

/// The French and Spanish pronunciation lexicon: word to phoneme string (the file's tokens joined),
/// exact spelling first, then lower case; and, for French, the words with an aspirated h. Immutable.
struct DuvozaVirLexicon {
    std::unordered_map<std::string, std::string> lower;
    std::unordered_map<std::string, std::string> caseSensitive;
    std::unordered_set<std::string> hAspireWords;

    /// Loads a lexicon cache file ("lower" required; "caseSensitive" and "hAspire" optional). Throws
    /// DuvozaVirError inputProcessingFailed "Failed to load lexicon cache <file name>: <description>".
    static DuvozaVirLexicon load(const std::filesystem::path& contentsOf);

    /// The lexicon with nothing in it.
    static const DuvozaVirLexicon& empty();

    /// The word's phoneme string (possibly empty), or absent.
    std::optional<std::string> lookup(std::string_view word) const;
};

}  // namespace tessaphone
