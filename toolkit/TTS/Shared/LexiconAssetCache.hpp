#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaphone {

/// A pronunciation lexicon: word to its phoneme tokens in order.
using PhonemeLexicon = std::unordered_map<std::string, std::vector<std::string>>;

/// One English pronunciation lexicon cache file ("lower" and "caseSensitive", each an object of word
/// to token list) loaded from the Kokoro asset folder, keeping only the tokens the engine's model can
/// pronounce. One operation runs at a time.
class LexiconAssetCache {
public:
    struct Lexicons {
        PhonemeLexicon word;
        PhonemeLexicon caseSensitive;
    };

    /// "us_lexicon_cache.json", or "gb_lexicon_cache.json" when british.
    static std::string englishFileName(bool british);

    /// Loads <kokoroDirectory>/<fileName> unless loaded already (with a non-empty case-sensitive map).
    /// Throws TTSError processingFailed: "Missing lexicon cache (expected <file>)" (state kept),
    /// "Failed to load lexicon cache: <description>" (state emptied), "<file> had no entries within the
    /// allowed token set" (state kept).
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens,
                      const std::string& fileName);

    /// The current maps (empty before a successful load).
    Lexicons lexicons() const;

    bool isLoaded() const;

private:
    mutable std::mutex lock_;
    PhonemeLexicon wordToPhonemes_;
    PhonemeLexicon caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace tessaphone
