#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/desktop/UserDefaults.hpp"
#include "platform/text/Regex.hpp"

namespace vesk {

/// One row of the user's dictionary as the settings list shows it.
struct ExactReplacementEntry {
    /// The normalized key of the spoken form.
    std::string id;
    std::string from;
    std::string to;
    bool operator==(const ExactReplacementEntry&) const = default;
};

/// The user's dictionary: exact replacements from a spoken form ("post gres")
/// to a written form ("PostgreSQL"), applied to every transcript as
/// case-insensitive whole-word replacements, longest phrase first.
///
/// Kept in the user defaults under "vocabulary_exact" as a JSON object of
/// strings. Runs on the main thread only.
class VocabularyService {
public:
    struct CompiledReplacement {
        platform::text::Regex regex;
        std::string replacement;
    };

    static constexpr const char* customExactReplacementsKey = "vocabulary_exact";

    /// The process-wide instance on the standard user defaults.
    static VocabularyService& shared();

    explicit VocabularyService(platform::desktop::UserDefaults& defaults);

    const std::map<std::string, std::string>& customExactReplacements() const {
        return customExactReplacements_;
    }
    const std::vector<CompiledReplacement>& compiledReplacements() const { return compiledReplacements_; }
    /// The rows of the settings list, by normalized key.
    std::vector<ExactReplacementEntry> customEntries() const;

    /// Called before the table changes.
    std::function<void()> willChange;

    void addExactReplacement(const std::string& from, const std::string& to);
    void removeExactReplacement(const std::string& from, bool persist);
    std::string applyReplacements(const std::string& text) const;

    void loadFromStorage();

    static std::string collapsedWhitespace(const std::string& text);
    /// Whitespace collapsed, folded without case and diacritics.
    static std::string normalizedKey(const std::string& text);
    static std::string regexPattern(const std::string& phrase);
    /// Applies compiled replacements in order.
    static std::string apply(const std::vector<CompiledReplacement>& replacements, const std::string& text);

private:
    void persistCustomReplacements();
    void rebuildCompiledReplacements();
    void setTable(std::map<std::string, std::string> table);

    platform::desktop::UserDefaults& defaults_;
    std::map<std::string, std::string> customExactReplacements_;
    std::vector<CompiledReplacement> compiledReplacements_;
};

}  // namespace vesk
