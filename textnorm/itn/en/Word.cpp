/*
 * Reads two spoken forms: spelled letters ending in a number, written joined ("b twelve" is
 * "b12"), and a cardinal followed by a punctuation mark, written as digits, a space and the mark.
 * parse gates on the first word and the last character before splitting.
 */
#include "textnorm/itn/en/Word.hpp"

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::word {

namespace {

// Printable ASCII that is neither a letter, a digit nor a space.
bool isAsciiPunctuation(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isAsciiLetter(std::string_view w) {
    return w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'));
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // Spelled letters begin with a single letter; the other form ends with a punctuation mark.
    if (text.empty()) return std::nullopt;
    static const WordGate letter{[](const FirstWord& first) { return !first.known || first.lowered.size() == 1; }};
    if (!letter.first(text) && !isAsciiPunctuation(text.back())) return std::nullopt;
    const auto words = splitWords(text);
    if (words.size() >= 2) {
        bool letters = true;
        // Every word but the last must be one ASCII letter; the letters are then copied as typed.
        for (std::size_t i = 0; i + 1 < words.size() && letters; ++i) letters = isAsciiLetter(words[i]);
        if (letters) {
            if (const auto v = cardinal::words_to_number(words.back())) {
                std::string out;
                for (std::size_t i = 0; i + 1 < words.size(); ++i) out.append(words[i]);
                return out + writeDigits(*v);
            }
        }
    }
    // A lone mark is not read; otherwise the text before the last character goes to the cardinal
    // reading.
    if (text.size() > 1 && isAsciiPunctuation(text.back())) {
        if (const auto r = cardinal::parse_with_reading(text.substr(0, text.size() - 1),
                                                        cardinal::words_to_number))
            return *r + " " + text.back();
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::en::word
