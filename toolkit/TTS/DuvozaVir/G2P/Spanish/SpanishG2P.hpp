#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/DuvozaVirLexicon.hpp"

/// The Spanish front end of the Kokoro voices: words to phonemes by letter rules, syllables and stress
/// (the word layer), and text to one phoneme string with the lexicon, acronyms and allophones (the
/// sentence layer). Pure functions on tables built once.
namespace tessaphone::SpanishG2P {

enum class Stress { primary, secondary, none };
enum class SegmentKind { consonant, vowel, glide };

struct Segment {
    std::string phone;  ///< empty for a silent h inside a word
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;
};

struct Syllable {
    std::vector<size_t> onset;
    std::vector<size_t> nucleus;
    std::vector<size_t> coda;
};

std::string phonemizeWord(std::string_view word, Stress stress);
std::string foldForeign(std::string_view word);
std::vector<Segment> segment(const std::vector<std::string>& characters);
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments, const std::vector<Syllable>& syllables);
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);

struct Token {
    std::string text;
    bool isWord = false;
    bool operator==(const Token&) const = default;
};

/// Spanish text (already normalised) to the voices' phoneme string.
std::string phonemize(std::string_view text, const DuvozaVirLexicon& lexicon);
std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly);

}  // namespace tessaphone::SpanishG2P
