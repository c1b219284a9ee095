/*
 * Keeps one table row per Cohere language, linking the enum value, code, English name and
 * vocabulary token id, and answers every per-language query from it. Lookups by enum index the
 * table directly, so the rows must stay in enum order; lookup by code scans the table. The decoder
 * prompt puts the language's token id among fixed special tokens.
 */
#include "toolkit/ASR/Cohere/CohereAsrConfig.hpp"

namespace tessaphone {

namespace {

using CohereAsrConfig::Language;

struct LanguageEntry {
    Language language;
    std::string_view code;
    std::string_view englishName;
    int64_t tokenId;
};

constexpr std::array<LanguageEntry, 14> languageTable{{
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
}};

// Indexes by the enum's integer value, so row i must hold enumerator i; at() throws
// std::out_of_range for a value beyond the 14 rows.
const LanguageEntry& entry(Language language) { return languageTable.at(static_cast<size_t>(language)); }

}  // namespace

const std::array<Language, 14>& CohereAsrConfig::allLanguages() {
    // Built once, on the first call, from the table's own order; later calls return the same
    // array.
    static const std::array<Language, 14> all = [] {
        std::array<Language, 14> languages{};
        for (size_t i = 0; i < languageTable.size(); ++i)
            languages[i] = languageTable[i].language;
        return languages;
    }();
    return all;
}

std::string_view rawValue(Language language) { return entry(language).code; }

// Linear scan with exact comparison, so "EN" or "en-US" yields nothing.
std::optional<Language> cohereLanguageFromRawValue(std::string_view code) {
    for (const auto& candidate : languageTable) {
        if (candidate.code == code) return candidate.language;
    }
    return std::nullopt;
}

std::string_view englishName(Language language) { return entry(language).englishName; }

int64_t tokenId(Language language) { return entry(language).tokenId; }

std::vector<int64_t> promptSequence(Language language) {
    namespace Tokens = CohereAsrConfig::SpecialTokens;
    const int64_t id = tokenId(language);
    // The language id appears twice, which makes ten ids in all.
    return {Tokens::wordBoundary, Tokens::startOfContext, Tokens::startToken, Tokens::emoUndefined, id, id,
            Tokens::pnc,          Tokens::noitn,          Tokens::notimestamp, Tokens::nodiarize};
}

}  // namespace tessaphone
