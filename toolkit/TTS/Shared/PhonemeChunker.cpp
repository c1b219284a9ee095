/*
 * Splits phoneme text into units (scalars or grapheme clusters) and, when there are more units
 * than the limit, cuts it greedily. Each piece takes up to the limit and ends just after the last
 * boundary unit in that window, or at the limit when the window has none. Units are views into the
 * caller's text, so each piece is sliced straight from it and trimmed of whitespace. Whitespace
 * units at the start of every piece are skipped first.
 */
#include "toolkit/TTS/Shared/PhonemeChunker.hpp"

#include <algorithm>

#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/Shared/ScalarTrimming.hpp"

namespace tessaphone::PhonemeChunker {

namespace {

// Each view spans the bytes decodeScalar reports for one scalar, so the views tile the text in
// order with no gaps.
std::vector<std::string_view> scalarUnits(std::string_view text) {
    std::vector<std::string_view> units;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, offset);
        units.push_back(text.substr(offset, decoded.length));
        offset += decoded.length;
    }
    return units;
}

bool startsWithWhitespace(std::string_view unit) {
    return !unit.empty() && platform::text::scalar::isWhitespace(platform::text::decodeScalar(unit, 0).scalar);
}

bool isWhiteSpaceScalar(char32_t scalar) { return platform::text::scalar::isWhitespace(scalar); }

std::string_view trimmed(std::string_view text) { return trimScalars(text, &isWhiteSpaceScalar); }

}  // namespace

const std::set<std::string, std::less<>>& defaultBoundaryPunctuation() {
    static const std::set<std::string, std::less<>> punctuation = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return punctuation;
}

std::vector<std::string> chunk(std::string_view phonemes, int64_t maxLength,
                               const std::set<std::string, std::less<>>& boundaryPunctuation,
                               bool countsUnicodeScalars) {
    const auto units = countsUnicodeScalars ? scalarUnits(phonemes) : platform::text::characters(phonemes);
    const std::size_t n = units.size();
    std::vector<std::string> pieces;
    if (n == 0) return pieces;
    const std::size_t limit = static_cast<std::size_t>(std::max<int64_t>(maxLength, 1));
    if (n <= limit) {
        const auto whole = trimmed(phonemes);
        if (!whole.empty()) pieces.emplace_back(whole);
        return pieces;
    }
    // Units are consecutive views into `phonemes`, so a run of them is one slice of the text.
    const auto emit = [&](std::size_t from, std::size_t to) {
        const std::size_t begin = static_cast<std::size_t>(units[from].data() - phonemes.data());
        const std::size_t end = static_cast<std::size_t>(units[to - 1].data() - phonemes.data()) + units[to - 1].size();
        const auto piece = trimmed(phonemes.substr(begin, end - begin));
        if (!piece.empty()) pieces.emplace_back(piece);
    };
    const auto isBoundary = [&](std::string_view unit) {
        return startsWithWhitespace(unit) || boundaryPunctuation.find(unit) != boundaryPunctuation.end();
    };
    std::size_t s = 0;
    while (s < n && startsWithWhitespace(units[s])) ++s;
    // Example with limit 5 and the nine units a, b, comma, space, c, d, space, e, f: scanning back
    // from index 4, the space at 3 is a boundary, so cut is 4 and "ab, " is emitted as "ab,". The
    // remaining 5 units fit, and "cd ef" is the last piece.
    while (n - s > limit) {
        std::size_t cut = s + limit;
        // The scan stops above s, so a boundary at the very start of the window never yields an
        // empty piece; without any boundary the cut falls at s + limit.
        for (std::size_t j = s + limit - 1; j > s; --j) {
            if (isBoundary(units[j])) {
                cut = j + 1;
                break;
            }
        }
        emit(s, cut);
        s = cut;
        while (s < n && startsWithWhitespace(units[s])) ++s;
    }
    if (s < n) emit(s, n);
    return pieces;
}

}  // namespace tessaphone::PhonemeChunker

