/*
 * Implements the normaliser's output buffer. push appends scalars, but "." and "," first consume
 * trailing whitespace and stray punctuation. The ends-with queries inspect the buffer tail so the
 * normaliser can choose readings such as "degree" or "degrees", or replace an "N" with "Number".
 * The normaliser also edits the public scalars string directly.
 */
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromStringAppender.hpp"

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromScalar.hpp"

namespace tessaphone {

namespace {

bool isDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

/// The punctuation a following "." or "," replaces.
bool isPulledOver(char32_t c) {
    switch (c) {
        case U'!':
        case U'(':
        case U')':
        case U'*':
        case U',':
        case U'-':
        case U'.':
        case U'/':
        case U':':
        case U';':
        case U'<':
        case U'=':
        case U'>':
        case U'?':
        case U'[':
        case U'\\':
        case U']':
        case U'^':
        case U'_':
        case U'{':
        case U'|':
        case U'}':
        case U'~':
        case U'`':
            return true;
        default:
            return false;
    }
}

}  // namespace

void KestromStringAppender::push(char32_t scalar) {
    if (scalar == U'.' || scalar == U',') {
        // The loop repeats until a kept scalar is found, so "Wait! ?" followed by "," collapses to
        // "Wait,".
        while (!scalars.empty()) {
            const char32_t last = scalars.back();
            // A "$" is dropped only when no digit precedes it. Pushing "," keeps "5$," but turns
            // "a $" into "a,".
            const bool strayDollar =
                last == U'$' && !(scalars.size() >= 2 && isDigit(scalars[scalars.size() - 2]));
            if (!KestromScalar::isWhitespace(last) && !isPulledOver(last) && !strayDollar) break;
            scalars.pop_back();
        }
    }
    scalars += scalar;
}

void KestromStringAppender::pushString(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, offset);
        push(decoded.scalar);
        offset += decoded.length;
    }
}

void KestromStringAppender::pushWhitespace() {
    if (!scalars.empty() && !KestromScalar::isWhitespace(scalars.back())) scalars += U' ';
}

bool KestromStringAppender::endsWithN() const {
    std::size_t end = scalars.size();
    // One final "." is skipped so that "N." matches. The scalar before the letter must not be
    // alphanumeric, so "in" fails, while a lone "n" at the start or after a space passes.
    if (end > 0 && scalars[end - 1] == U'.') --end;
    if (end == 0 || (scalars[end - 1] != U'n' && scalars[end - 1] != U'N')) return false;
    return end == 1 || !KestromScalar::isAlphanumeric(scalars[end - 2]);
}

bool KestromStringAppender::endsWithOne() const {
    std::size_t end = scalars.size();
    while (end > 0 && KestromScalar::isWhitespace(scalars[end - 1]))
        --end;
    if (end == 0 || scalars[end - 1] != U'1') return false;
    if (end == 1) return true;
    const char32_t before = scalars[end - 2];
    // A preceding digit, "," or "." makes the 1 part of a longer number such as 21, 0.1 or 2,1, so
    // false is returned.
    return !isDigit(before) && before != U',' && before != U'.';
}

bool KestromStringAppender::endsWithSpacedDigit() const {
    // Trailing whitespace is required: "20" gives false, while "20 " and "20  " give true.
    if (scalars.empty() || !KestromScalar::isWhitespace(scalars.back())) return false;
    std::size_t end = scalars.size();
    while (end > 0 && KestromScalar::isWhitespace(scalars[end - 1]))
        --end;
    return end > 0 && isDigit(scalars[end - 1]);
}

}  // namespace tessaphone
