#pragma once

#include <string>

namespace tessaphone {

/// Turns arbitrary text into the plain English the `kestrom31m` small pack was trained on: a
/// scalar-by-scalar pass folds typography, reads symbols, ratings, degrees, powers and Greek
/// letters aloud and cleans spacing and punctuation; then the word rewriter reads numbers, money,
/// addresses and abbreviations. It never fails: ill-formed UTF-8 is read as U+FFFD.
class KestromTextNormalizer {
public:
    /// A prompt shaped for the model, and how many frames to keep after the end of speech.
    struct TextPrompt {
        std::string text;
        int framesAfterEos = 3;
    };

    KestromTextNormalizer() = delete;

    static std::string normalize(const std::string& text);
    /// Single-spaced words with an upper-case first scalar and a final "." after a letter or digit;
    /// 3 frames after the end of speech for fewer than 5 words, else 1.
    static TextPrompt prepareTextPrompt(const std::string& text);
};

}  // namespace tessaphone
