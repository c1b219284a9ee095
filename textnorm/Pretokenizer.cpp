/*
 * Cuts a sentence into Pretoken pieces and appends pieces back into text. pretokenize walks the
 * text by scalar and ends a word at each White_Space. It hands each word to emitWord, which makes
 * each leading and trailing edge mark its own token and cuts the remaining core at split marks.
 * Only the first piece of a word carries the word's separator: "" for the first word and " " for
 * every later one. push_detokenized appends a piece after its separator, or after a space it adds
 * itself.
 */
#include "textnorm/Pretokenizer.hpp"

#include "platform/text/Unicode.hpp"
#include "textnorm/Text.hpp"

namespace wordshaper {

namespace {

constexpr std::string_view kSpace = " ";
constexpr std::string_view kNone = "";
constexpr std::string_view kEnDash = "\xE2\x80\x93";
constexpr std::string_view kSection = "\xC2\xA7";

// Edge marks are peeled off word ends only; inside the core, marks that are also split marks are
// cut by splitMarkAt, and the rest (, . : ; " `) stay in the piece, so "3.5" is one token.
bool isEdgeMark(char c) {
    switch (c) {
    case '!': case '"': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
    case '[': case ']': case '`': case '{': case '}':
        return true;
    default:
        return false;
    }
}

// Length of the split mark at `i` of the core, 0 when there is none.
std::size_t splitMarkAt(std::string_view core, std::size_t i) {
    switch (core[i]) {
    case '!': case '\'': case '(': case ')': case '?': case '[': case ']': case '{': case '}':
        return 1;
    default:
        break;
    }
    // Multi-byte marks are compared as byte prefixes, and the returned length tells the caller how
    // many bytes to skip.
    if (core.substr(i).starts_with(kSection)) return kSection.size();
    if (core.substr(i).starts_with(kEnDash)) return kEnDash.size();
    return 0;
}

// Example: "(hi)," with separator " " gives lead 1 and trail 3, and so the tokens "(" (separator "
// "), "hi", ")" and ",".
void emitWord(std::vector<Pretoken>& tokens, std::string_view word, std::string_view separator) {
    bool first = true;
    auto emit = [&](std::string_view piece) {
        tokens.push_back(Pretoken{std::string(piece), first ? separator : kNone});
        first = false;
    };
    // Edge marks are ASCII, so byte positions are character positions for them.
    std::size_t lead = 0;
    while (lead < word.size() && isEdgeMark(word[lead])) ++lead;
    // Trail stops at lead, so a word made only of edge marks, such as "?!", counts them all as
    // leading and has an empty core.
    std::size_t trail = word.size();
    while (trail > lead && isEdgeMark(word[trail - 1])) --trail;
    for (std::size_t i = 0; i < lead; ++i) emit(word.substr(i, 1));
    const std::string_view core = word.substr(lead, trail - lead);
    std::size_t start = 0;
    for (std::size_t i = 0; i < core.size();) {
        const std::size_t mark = splitMarkAt(core, i);
        if (mark == 0) {
            ++i;
            continue;
        }
        // The i > start check keeps adjacent marks from producing empty pieces: "rock'n'roll"
        // gives "rock" "'" "n" "'" "roll".
        if (i > start) emit(core.substr(start, i - start));
        emit(core.substr(i, mark));
        i += mark;
        start = i;
    }
    if (start < core.size()) emit(core.substr(start));
    for (std::size_t i = trail; i < word.size(); ++i) emit(word.substr(i, 1));
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    // The value npos means no word is open.
    std::size_t wordStart = std::string_view::npos;
    bool anyWord = false;
    auto endWord = [&](std::size_t end) {
        if (wordStart == std::string_view::npos) return;
        emitWord(tokens, text.substr(wordStart, end - wordStart), anyWord ? kSpace : kNone);
        anyWord = true;
        wordStart = std::string_view::npos;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, i);
        // Bytes that do not decode as well-formed never end a word; they open one or stay in the
        // open one.
        if (decoded.wellFormed && isWhiteSpace(decoded.scalar)) {
            endWord(i);
        } else if (wordStart == std::string_view::npos) {
            wordStart = i;
        }
        i += decoded.length;
    }
    // Closes the last word; text that is only White_Space gives no tokens.
    endWord(text.size());
    return tokens;
}

// A non-empty separator is appended as is. Otherwise a space is added only between a closing mark
// and an ASCII letter or digit, so "(x)" + "y" gives "(x) y", while "a." + "b" stays "a.b".
void push_detokenized(std::string& out, std::string_view separator, std::string_view piece) {
    if (!separator.empty()) {
        out.append(separator);
    } else if (!out.empty() && !piece.empty()) {
        const char first = piece.front();
        const bool alnum = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') ||
                           (first >= 'A' && first <= 'Z');
        const char last = out.back();
        const bool closing = last == '!' || last == ')' || last == '?' || last == ']' ||
                             last == '}' || std::string_view(out).ends_with(kEnDash);
        if (alnum && closing) out.push_back(' ');
    }
    out.append(piece);
}

}  // namespace wordshaper
