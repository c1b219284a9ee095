/*
 * Reads a simple equation such as "2+3=5" into words. parse requires an equals sign, pads every
 * operator with spaces and splits on white space. Each piece becomes an operator word, the words
 * of a whole number, or the piece itself when it is all letters. Any other piece refuses the whole
 * text.
 */
#include "textnorm/tn/en/Math.hpp"

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::math {

namespace {

std::string_view operatorWord(std::string_view piece) {
    if (piece.size() != 1) return {};
    switch (piece[0]) {
        case '+': return "plus";
        case '-': return "minus";
        case '*': return "times";
        case '/': return "divided by";
        case '=': return "equals";
        default: return {};
    }
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.find('=') == std::string_view::npos) return std::nullopt;
    std::string spaced(t);
    // Padding makes a minus sign an operator of its own, so "x=-3" reads x, equals, minus and the
    // words for 3. No piece is ever a negative number.
    for (std::string_view op : {"=", "+", "-", "*", "/"}) {
        spaced = replaceAll(spaced, op, " " + std::string(op) + " ");
    }
    std::string out;
    for (std::string_view piece : splitWhiteSpace(spaced)) {
        if (const std::string_view word = operatorWord(piece); !word.empty()) {
            appendWord(out, word);
            continue;
        }
        bool digits = true, letters = true;
        for (char c : piece) {
            digits = digits && isAsciiDigit(c);
            letters = letters && isAsciiAlpha(c);
        }
        if (digits) {
            const auto v = read_digits_i64(piece);
            if (!v) return std::nullopt;
            appendWord(out, number_to_words(*v));
        } else if (letters) {
            // Letter pieces are kept as written, letter case included.
            appendWord(out, piece);
        } else {
            // A mixed piece such as "2x" or "1.5" refuses the whole text.
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace wordshaper::tn::en::math
