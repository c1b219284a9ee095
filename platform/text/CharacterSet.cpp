/*
 * Holds a set of Unicode scalars as sorted, disjoint ranges, which the range constructor
 * normalizes, plus an ASCII bitset filled from them for scalars below 128. The named sets are
 * built once as function-local statics from ICU General_Category sets or fixed ranges. Union
 * concatenates range lists and renormalizes, inversion complements over 0..U+10FFFF, and
 * intersection and subtraction are built from those two, so every result passes through the same
 * constructor. trimmingCharacters and components decode text one scalar at a time and test
 * membership.
 */
#include "platform/text/CharacterSet.hpp"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include "platform/text/IcuSupport.hpp"
#include "platform/text/Unicode.hpp"

namespace platform::text {

namespace {

constexpr char32_t maxScalar = 0x10FFFF;

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Sorts and merges overlapping or touching ranges.
Ranges normalized(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges result;
    for (const auto& [first, last] : ranges) {
        // Touching ranges merge too: sorted (1,3),(4,4),(5,9) becomes (1,9), because 4 <= 3 + 1
        // and then 5 <= 4 + 1.
        if (!result.empty() && first <= result.back().second + 1) {
            result.back().second = std::max(result.back().second, last);
        } else {
            result.emplace_back(first, last);
        }
    }
    return result;
}

Ranges complement(const Ranges& ranges) {
    Ranges result;
    char32_t next = 0;
    for (const auto& [first, last] : ranges) {
        // Gaps between sorted ranges become members: {(0x41,0x5A)} complements to (0,0x40) and
        // (0x5B,0x10FFFF). A range starting at 0 leaves no leading gap, and one ending at U+10FFFF
        // leaves no tail because next then exceeds maxScalar.
        if (first > next) result.emplace_back(next, first - 1);
        next = last + 1;
    }
    if (next <= maxScalar) result.emplace_back(next, maxScalar);
    return result;
}

Ranges rangesOf(const icu::UnicodeSet& set) {
    Ranges result;
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
        result.emplace_back(static_cast<char32_t>(set.getRangeStart(i)),
                            static_cast<char32_t>(set.getRangeEnd(i)));
    }
    return result;
}

// The scalars whose General_Category is in `mask` (a combination of U_GC_*_MASK).
Ranges categoryRanges(int32_t mask) {
    icu::UnicodeSet set;
    UErrorCode status = U_ZERO_ERROR;
    set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, mask, status);
    detail::checkIcu(status, "UnicodeSet::applyIntPropertyValue");
    return rangesOf(set);
}

Ranges withRanges(Ranges ranges, std::initializer_list<std::pair<char32_t, char32_t>> extra) {
    ranges.insert(ranges.end(), extra.begin(), extra.end());
    return ranges;
}

Ranges newlineRanges() {
    return {{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}};
}

Ranges whitespaceRanges() {
    return withRanges(categoryRanges(U_GC_ZS_MASK), {{0x09, 0x09}, {0x200B, 0x200B}});
}

}  // namespace

CharacterSet::CharacterSet(Ranges ranges) : ranges_(normalized(std::move(ranges))) {
    for (const auto& [first, last] : ranges_) {
        // Ranges are sorted, so the first one starting at 128 or above ends the ASCII part. A
        // range such as (0x41,0x200) sets only bits 0x41..0x7F.
        if (first >= 128) break;
        for (char32_t c = first; c <= std::min<char32_t>(last, 127); ++c)
            ascii_.set(c);
    }
}

bool CharacterSet::containsNonAscii(char32_t scalar) const {
    // Finds the first range that starts after the scalar; only the range before it can hold the
    // scalar. For example, 0x150 against (0x41,0x5A),(0x100,0x17F) lands past the end, then checks
    // 0x150 <= 0x17F.
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), scalar,
                                  [](char32_t value, const auto& range) { return value < range.first; });
    return after != ranges_.begin() && scalar <= (after - 1)->second;
}

CharacterSet CharacterSet::charactersIn(std::string_view text) {
    Ranges ranges;
    for (char32_t scalar : scalars(text))
        ranges.emplace_back(scalar, scalar);
    return CharacterSet(std::move(ranges));
}

CharacterSet CharacterSet::range(char32_t first, char32_t last) {
    // A reversed or wholly out-of-range request gives the empty set, and a last beyond U+10FFFF is
    // clamped.
    if (first > last || first > maxScalar) return CharacterSet();
    return CharacterSet(Ranges{{first, std::min(last, maxScalar)}});
}

const CharacterSet& CharacterSet::whitespaces() {
    static const CharacterSet set(whitespaceRanges());
    return set;
}

const CharacterSet& CharacterSet::newlines() {
    static const CharacterSet set(newlineRanges());
    return set;
}

const CharacterSet& CharacterSet::whitespacesAndNewlines() {
    // Depends on the two statics above, which are initialized on first use before this one.
    static const CharacterSet set = whitespaces().unionWith(newlines());
    return set;
}

const CharacterSet& CharacterSet::letters() {
    static const CharacterSet set(categoryRanges(U_GC_L_MASK | U_GC_M_MASK));
    return set;
}

const CharacterSet& CharacterSet::lowercaseLetters() {
    static const CharacterSet set(categoryRanges(U_GC_LL_MASK));
    return set;
}

const CharacterSet& CharacterSet::uppercaseLetters() {
    // Title-case letters count as upper case here.
    static const CharacterSet set(categoryRanges(U_GC_LU_MASK | U_GC_LT_MASK));
    return set;
}

const CharacterSet& CharacterSet::nonBaseCharacters() {
    static const CharacterSet set(categoryRanges(U_GC_M_MASK));
    return set;
}

const CharacterSet& CharacterSet::decimalDigits() {
    static const CharacterSet set(categoryRanges(U_GC_ND_MASK));
    return set;
}

const CharacterSet& CharacterSet::alphanumerics() {
    static const CharacterSet set(categoryRanges(U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK));
    return set;
}

const CharacterSet& CharacterSet::punctuationCharacters() {
    static const CharacterSet set(categoryRanges(U_GC_P_MASK));
    return set;
}

const CharacterSet& CharacterSet::symbols() {
    static const CharacterSet set(categoryRanges(U_GC_S_MASK));
    return set;
}

const CharacterSet& CharacterSet::controlCharacters() {
    static const CharacterSet set(categoryRanges(U_GC_CC_MASK | U_GC_CF_MASK));
    return set;
}

CharacterSet CharacterSet::unionWith(const CharacterSet& other) const {
    Ranges ranges = ranges_;
    ranges.insert(ranges.end(), other.ranges_.begin(), other.ranges_.end());
    return CharacterSet(std::move(ranges));
}

CharacterSet CharacterSet::inverted() const {
    return CharacterSet(complement(ranges_));
}

CharacterSet CharacterSet::intersection(const CharacterSet& other) const {
    // By De Morgan's law, the complement of the union of both complements is the intersection.
    return inverted().unionWith(other.inverted()).inverted();
}

CharacterSet CharacterSet::subtracting(const CharacterSet& other) const {
    return intersection(other.inverted());
}

std::string trimmingCharacters(std::string_view text, const CharacterSet& set) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto decoded = decodeScalar(text, start);
        if (!set.contains(decoded.scalar)) break;
        start += decoded.length;
    }
    // Scan forward from `start`, remembering the end of the last scalar outside the set.
    std::size_t end = start;
    // A forward scan finds the end without decoding UTF-8 backwards: for " ab " and whitespace,
    // start is 1 and end stops at 3, giving "ab".
    for (std::size_t offset = start; offset < text.size();) {
        const auto decoded = decodeScalar(text, offset);
        offset += decoded.length;
        if (!set.contains(decoded.scalar)) end = offset;
    }
    return std::string(text.substr(start, end - start));
}

std::vector<std::string> components(std::string_view text, const CharacterSet& separators) {
    std::vector<std::string> result;
    std::size_t pieceStart = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = decodeScalar(text, offset);
        // Each separator closes a piece, so "a,,b" split on "," gives "a", "", "b", and empty text
        // gives one empty piece.
        if (separators.contains(decoded.scalar)) {
            result.emplace_back(text.substr(pieceStart, offset - pieceStart));
            pieceStart = offset + decoded.length;
        }
        offset += decoded.length;
    }
    result.emplace_back(text.substr(pieceStart));
    return result;
}

}  // namespace platform::text
