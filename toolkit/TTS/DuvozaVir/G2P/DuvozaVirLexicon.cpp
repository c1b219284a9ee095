/*
 * Loads a lexicon cache file into word-to-phoneme maps by concatenating each word's tokens, and
 * keeps the optional case-sensitive map and aspirated-h word set. Lookup tries the exact spelling
 * first, then the lowercased form. Any exception during reading or decoding is rethrown as
 * inputProcessingFailed naming the file.
 */
#include "toolkit/TTS/DuvozaVir/G2P/DuvozaVirLexicon.hpp"

#include "platform/text/CaseMapping.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/Shared/LexiconFileDecoding.hpp"

namespace tessaphone {

namespace {

// Tokens are concatenated with no separator: the tokens "a" and "b" become "ab".
std::unordered_map<std::string, std::string> joined(LexiconFileDecoding::TokenMap map) {
    std::unordered_map<std::string, std::string> out;
    out.reserve(map.size());
    for (auto& [word, tokens] : map) {
        std::string phonemes;
        for (const auto& token : tokens) phonemes += token;
        out.emplace(word, std::move(phonemes));
    }
    return out;
}

}  // namespace

DuvozaVirLexicon DuvozaVirLexicon::load(const std::filesystem::path& contentsOf) {
    try {
        auto file = LexiconFileDecoding::decode(LexiconFileDecoding::readWholeFile(contentsOf));
        DuvozaVirLexicon lexicon;
        lexicon.lower = joined(std::move(file.lower));
        if (file.caseSensitive) lexicon.caseSensitive = joined(std::move(*file.caseSensitive));
        if (file.hAspire) lexicon.hAspireWords.insert(file.hAspire->begin(), file.hAspire->end());
        return lexicon;
    } catch (const std::exception& error) {
        throw DuvozaVirError::inputProcessingFailed("Failed to load lexicon cache " + contentsOf.filename().string() +
                                                    ": " + error.what());
    }
}

const DuvozaVirLexicon& DuvozaVirLexicon::empty() {
    // A function-local static, built once and shared by every caller.
    static const DuvozaVirLexicon instance;
    return instance;
}

std::optional<std::string> DuvozaVirLexicon::lookup(std::string_view word) const {
    // Skips building a std::string key when there is no case-sensitive map.
    if (!caseSensitive.empty())
        if (const auto found = caseSensitive.find(std::string(word)); found != caseSensitive.end()) return found->second;
    // A stored empty phoneme string is returned as present, not as absent.
    if (const auto found = lower.find(platform::text::lowercased(word)); found != lower.end()) return found->second;
    return std::nullopt;
}

}  // namespace tessaphone
