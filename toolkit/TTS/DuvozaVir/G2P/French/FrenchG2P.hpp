#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "toolkit/TTS/DuvozaVir/G2P/DuvozaVirLexicon.hpp"

namespace tessaphone {

/// The French front end of the Kokoro engine: citation forms and the French lexicon first, then a
/// neural fallback asked once per unknown letter-only word and remembered for the object's life. One
/// operation runs at a time, except while the fallback is being asked.
class FrenchG2P {
public:
    /// IPA for a word the lexicon lacks, or absent; may throw.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    FrenchG2P(DuvozaVirLexicon lexicon, Fallback fallback);

    /// The phoneme string of a normalised French text; throws only what the fallback throws.
    std::string phonemize(std::string_view text);

private:
    std::mutex lock_;
    const DuvozaVirLexicon lexicon_;
    const Fallback fallback_;
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace tessaphone
