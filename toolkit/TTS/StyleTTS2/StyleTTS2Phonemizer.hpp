#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"

namespace tessaphone {

class G2PModel;

/// English text to the IPA the StyleTTS2 models read: the text is normalised for the front end and
/// split into words and punctuation; each word is, in this order, spelled by letter names when it is a
/// letter-name override ("AI", "US"), taken from the lexicon (exact spelling in the case-sensitive
/// table, then the normalised key in both tables), spelled when it looks like an initialism, or asked of
/// the neural G2P model; a word nobody can pronounce passes as its letters. Misaki's one-letter
/// diphthongs (A I O W Y) are spelled out. A value type; `phonemize` may run on any thread.
class StyleTTS2Phonemizer {
public:
    /// `g2p` absent: the process-wide model (G2PModel::shared()).
    StyleTTS2Phonemizer(PhonemeLexicon wordToPhonemes, PhonemeLexicon caseSensitiveWordToPhonemes,
                        std::shared_ptr<G2PModel> g2p = nullptr);

    /// The IPA of the text, words joined by single spaces; "" for blank text. Throws StyleTTS2Error
    /// phonemizationFailed when no token was resolved (punctuation counts as resolved).
    std::string phonemize(std::string_view text) const;
    /// `phonemize`, then the symbol ids with the pad in front.
    std::vector<int32_t> encode(std::string_view text) const;

    /// Characters of the text: A -> eɪ, I -> aɪ, O -> oʊ, W -> aʊ, Y -> ɔɪ, everything else unchanged.
    static std::string expandMisakiShorthand(std::string_view text);
    /// Words (letters, numbers, "'" and "-") and single other characters; whitespace separates.
    static std::vector<std::string> splitWords(std::string_view text);
    /// Lower-cased, keeping letters, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);

    std::optional<std::vector<std::string>> lookupLexicon(std::string_view word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

private:
    AppLogger logger_{"StyleTTS2Phonemizer"};
    PhonemeLexicon wordToPhonemes_;
    PhonemeLexicon caseSensitiveWordToPhonemes_;
    std::shared_ptr<G2PModel> g2p_;
};

}  // namespace tessaphone
