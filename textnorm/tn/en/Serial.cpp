/*
 * Speaks serial-like codes made of letters, digits, '-', '/' and the listed symbols, such as
 * "A-12", "B52" or "5/s". parse checks the characters and needs at least one digit. It then splits
 * at every '-' and '/' and keeps each separator in the output. render_segment renders each
 * segment: letter runs are kept, digit runs are spoken as a number or digit by digit, and symbols
 * become their words.
 */
#include "textnorm/tn/en/Serial.hpp"

#include <array>
#include <utility>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::serial {

namespace {

// Symbols a code may hold and the word each is spoken as; matched as a prefix at a position.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> SYMBOLS = {{
    {"#", "hash"}, {"$", "dollar"}, {"%", "percent"}, {"&", "and"}, {"*", "asterisk"}, {"+", "plus"},
    {"=", "equals"}, {"@", "at"}, {"\xC2\xA3", "pound"}, {"\xC2\xA5", "yen"}, {"\xE2\x82\xA9", "won"},
    {"\xE2\x82\xAC", "euro"}}};

// The symbol starting at `i`: its length in bytes and word, or {0, {}}.
std::pair<std::size_t, std::string_view> symbolAt(std::string_view text, std::size_t i) {
    // Only a symbol's first byte can start one.
    static constexpr std::string_view kFirstBytes = "#$%&*+=@\xC2\xE2";
    // A byte outside kFirstBytes ends the lookup without scanning SYMBOLS.
    if (i >= text.size() || kFirstBytes.find(text[i]) == std::string_view::npos) return {0, {}};
    for (const auto& [written, word] : SYMBOLS) {
        if (text.substr(i).starts_with(written)) return {written.size(), word};
    }
    return {0, {}};
}

// Pieces are separated by a space, except at the start and right after a kept '-' or '/'.
void appendPiece(std::string& out, std::string_view piece) {
    if (!out.empty() && out.back() != '-' && out.back() != '/') out.push_back(' ');
    out.append(piece);
}

}  // namespace

bool render_segment(std::string_view segment, std::string& out) {
    bool hasLetters = false;
    // Whether the segment holds any letter decides how its digit runs are spoken.
    for (char c : segment) hasLetters = hasLetters || isAsciiAlpha(c);
    for (std::size_t i = 0; i < segment.size();) {
        const char c = segment[i];
        if (isAsciiAlpha(c)) {
            std::size_t end = i;
            while (end < segment.size() && isAsciiAlpha(segment[end])) ++end;
            appendPiece(out, segment.substr(i, end - i));
            i = end;
        } else if (isAsciiDigit(c)) {
            std::size_t end = i;
            while (end < segment.size() && isAsciiDigit(segment[end])) ++end;
            const std::string_view run = segment.substr(i, end - i);
            bool asNumber;
            // A run with a leading zero is always spelled ("007"). Without letters, runs of up to
            // four digits read as a number and "12345" is spelled. With letters, only runs of up
            // to two digits, or a digit followed only by zeros, read as numbers: "B52" gives "B
            // fifty two", "X300" gives "X three hundred", and "X320" is spelled.
            if (run[0] == '0') {
                asNumber = false;
            } else if (!hasLetters) {
                asNumber = run.size() <= 4;
            } else {
                asNumber = run.size() <= 2 || run.find_first_not_of('0', 1) == std::string_view::npos;
            }
            if (asNumber) {
                const auto v = read_digits_i64(run);
                if (!v) return false;
                appendPiece(out, number_to_words(*v));
            } else {
                appendPiece(out, spell_digits_text(run));
            }
            i = end;
        } else {
            const auto [length, word] = symbolAt(segment, i);
            // A character that is neither a letter, a digit nor a listed symbol fails the whole
            // segment.
            if (length == 0) return false;
            appendPiece(out, word);
            i += length;
        }
    }
    return true;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    bool digit = false;
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '/') {
            digit = digit || isAsciiDigit(c);
            ++i;
            continue;
        }
        const std::size_t length = symbolAt(t, i).first;
        if (length == 0) return std::nullopt;
        i += length;
    }
    if (!digit) return std::nullopt;
    // Two or more characters ending in 0, 1 or 2 with only upper-case letters before that last
    // one, such as "AB1", get no reading.
    if (t.size() >= 2 && (t.back() == '0' || t.back() == '1' || t.back() == '2')) {
        bool capitals = true;
        for (char c : t.substr(0, t.size() - 1)) capitals = capitals && isAsciiUpper(c);
        if (capitals) return std::nullopt;
    }
    // A digit run, a slash and one letter: "5/s" gives "five per S". Clearing bit 0x20 upper-cases
    // an ASCII lower-case letter and leaves an upper-case one as it is.
    if (const std::size_t slash = t.find('/'); slash != std::string_view::npos && slash > 0 &&
                                               slash + 2 == t.size() && isAsciiAlpha(t.back()) &&
                                               all_digits(t.substr(0, slash))) {
        const auto v = read_digits_i64(t.substr(0, slash));
        if (!v) return std::nullopt;
        return number_to_words(*v) + " per " + std::string(1, static_cast<char>(t.back() & ~0x20));
    }
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = t.find_first_of("-/", start);
        // An empty segment, as between two dashes, adds nothing and passes.
        if (!render_segment(t.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start), out)) {
            return std::nullopt;
        }
        if (sep == std::string_view::npos) break;
        out.push_back(t[sep]);
        start = sep + 1;
    }
    // There is no reading when rendering leaves the text as it was.
    if (out == t) return std::nullopt;
    return out;
}

}  // namespace wordshaper::tn::en::serial
