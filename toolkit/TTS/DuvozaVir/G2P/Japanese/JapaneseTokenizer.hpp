#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseMecabDictionary.hpp"

namespace tessaphone {

/// Splits a Japanese sentence into words with their pronunciations: a lattice of dictionary words
/// and unknown-word guesses, priced by word and connection costs, cheapest path kept (Viterbi).
/// Calls keep their state local; any thread may call.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;
        std::string kana;
        int64_t charType = 0;
        bool isUnknown = false;
        bool operator==(const Word&) const = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
        : dictionary_(std::move(dictionary)) {}

    /// The best analysis, in text order; empty for empty or all-white-space text or when no path
    /// crosses the text.
    std::vector<Word> tokenize(std::string_view text) const;

    const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

}  // namespace tessaphone
