#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchG2P.hpp"

#include <vector>

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchPhonology.hpp"

namespace tessaphone {

namespace {

bool onlyLetters(std::string_view word) {
    for (const auto c : platform::text::characters(word))
        if (!platform::text::isLetter(c)) return false;
    return true;
}

}  // namespace

FrenchG2P::FrenchG2P(DuvozaVirLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

std::string FrenchG2P::phonemize(std::string_view text) {
    const auto isLexiconEntry = [&](const std::string& word) { return lexicon_.lookup(word).has_value(); };
    const auto exactLookup = [&](const std::string& word) { return FrenchPhonology::lookupExact(word, lexicon_); };

    // First pass: which words do neither the citation forms nor the lexicon know?
    std::vector<std::string> misses;
    FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (!found) misses.push_back(word);
        return found;
    }, exactLookup);

    // Ask the fallback for each letter-only miss not asked before, without holding the lock, so
    // another call may run meanwhile.
    for (const auto& word : misses) {
        {
            std::lock_guard guard(lock_);
            if (fallbackCache_.count(word) != 0) continue;
        }
        if (!onlyLetters(word)) continue;
        auto answer = fallback_(word);
        std::lock_guard guard(lock_);
        fallbackCache_[word] = answer.value_or("");
    }

    // Second pass with the fallback's answers.
    std::lock_guard guard(lock_);
    return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (found) return found;
        if (const auto cached = fallbackCache_.find(word); cached != fallbackCache_.end() && !cached->second.empty())
            return std::optional(FrenchPhonology::Pronunciation::ipa(cached->second));
        return std::optional<FrenchPhonology::Pronunciation>();
    }, exactLookup);
}

}  // namespace tessaphone
