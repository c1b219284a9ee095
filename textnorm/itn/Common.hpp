#pragma once

// Helpers shared by the spoken-to-written span taggers of the spaced languages: a bounds-checked
// UTF-8 cursor, a lowered span that remembers where each of its characters came from in the typed
// text, word views, checked 128-bit arithmetic and digit writers. Small and header-only; the only
// out-of-line call is the case mapping of non-ASCII characters.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/SentenceIndex.hpp"
#include "textnorm/Text.hpp"

namespace wordshaper::itn {

// ---------------------------------------------------------------------------------------------
// UTF-8 cursor

/// One character read by `Utf8Cursor`: its scalar (U+FFFD for an ill-formed byte), its byte
/// length in the text (1 for an ill-formed byte) and whether it was well formed.
struct Utf8Char {
    char32_t scalar = 0;
    std::size_t length = 0;
    bool wellFormed = false;
};

/// Reads a UTF-8 text one character at a time, never past its end. An ill-formed byte (a stray
/// continuation byte, a truncated or overlong sequence, a surrogate, a value above U+10FFFF) is one
/// unknown character of one byte, so callers copy it through unchanged.
class Utf8Cursor {
public:
    explicit Utf8Cursor(std::string_view text, std::size_t offset = 0) noexcept
        : text_(text), offset_(offset < text.size() ? offset : text.size()) {}

    bool atEnd() const noexcept { return offset_ >= text_.size(); }
    std::size_t offset() const noexcept { return offset_; }

    /// The character at the cursor, without moving; a zero-length character at the end.
    Utf8Char peek() const noexcept { return decodeAt(text_, offset_); }

    /// The character at the cursor, moving past it.
    Utf8Char next() noexcept {
        const Utf8Char c = peek();
        offset_ += c.length;
        return c;
    }

    /// The bytes of the character at the cursor.
    std::string_view peekBytes() const noexcept { return text_.substr(offset_, peek().length); }

    static Utf8Char decodeAt(std::string_view text, std::size_t at) noexcept {
        if (at >= text.size()) return {};
        const auto b0 = static_cast<unsigned char>(text[at]);
        if (b0 < 0x80) return {b0, 1, true};
        std::size_t len = 0;
        char32_t value = 0;
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, value = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, value = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, value = b0 & 0x07, min = 0x10000;
        } else {
            return {0xFFFD, 1, false};
        }
        if (text.size() - at < len) return {0xFFFD, 1, false};
        for (std::size_t i = 1; i < len; ++i) {
            const auto b = static_cast<unsigned char>(text[at + i]);
            if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
            value = (value << 6) | (b & 0x3F);
        }
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return {0xFFFD, 1, false};
        return {value, len, true};
    }

private:
    std::string_view text_;
    std::size_t offset_;
};

// ---------------------------------------------------------------------------------------------
// Lowered spans

/// A span trimmed of White_Space and lower-cased (full mapping, root locale), with a map from
/// each character boundary of the lowered text back to the typed text. Lower-casing may change a
/// character's length ("İ" is two bytes and lowers to three, the Kelvin sign is three bytes and
/// lowers to one), so a position found in `lowered` is turned into a position of `typed` with
/// `typedOffset` before the typed text is cut there.
struct LoweredSpan {
    std::string_view typed;  ///< the trimmed span, a view into the caller's text
    std::string lowered;
    /// `boundaries[i]` = {offset in lowered, offset in typed} of the i-th character boundary,
    /// both increasing; empty when the typed text is ASCII (offsets are then equal).
    std::vector<std::pair<std::size_t, std::size_t>> boundaries;

    /// The typed offset of a character boundary of `lowered`; an offset inside a lowered
    /// character maps to the end of the typed character it came from.
    std::size_t typedOffset(std::size_t loweredOffset) const noexcept {
        if (boundaries.empty()) return loweredOffset < typed.size() ? loweredOffset : typed.size();
        std::size_t lo = 0, hi = boundaries.size();
        while (lo < hi) {  // first boundary at or after loweredOffset
            const std::size_t mid = (lo + hi) / 2;
            if (boundaries[mid].first < loweredOffset) lo = mid + 1; else hi = mid;
        }
        return lo < boundaries.size() ? boundaries[lo].second : typed.size();
    }

    /// The typed text between two character boundaries of `lowered`.
    std::string_view typedSlice(std::size_t loweredBegin, std::size_t loweredEnd) const noexcept {
        const std::size_t b = typedOffset(loweredBegin);
        const std::size_t e = typedOffset(loweredEnd);
        return e > b ? typed.substr(b, e - b) : std::string_view{};
    }
};

/// Lower-cases the text as it stands (no trimming) with the boundary map. Each character is
/// lowered on its own (an ill-formed byte is copied through), so the map is exact.
inline LoweredSpan lowerText(std::string_view text) {
    LoweredSpan out;
    out.typed = text;
    bool ascii = true;
    for (const char c : out.typed) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out.lowered.assign(out.typed);
        for (char& c : out.lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    out.lowered.reserve(out.typed.size() + 8);
    Utf8Cursor cursor(out.typed);
    while (!cursor.atEnd()) {
        out.boundaries.emplace_back(out.lowered.size(), cursor.offset());
        const std::string_view bytes = cursor.peekBytes();
        const Utf8Char c = cursor.next();
        if (c.scalar < 0x80) {
            const char a = bytes[0];
            out.lowered.push_back(a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a);
        } else if (!c.wellFormed) {
            out.lowered.append(bytes);
        } else {
            out.lowered.append(platform::text::lowercased(bytes));
        }
    }
    out.boundaries.emplace_back(out.lowered.size(), out.typed.size());
    return out;
}

namespace detail {

/// Whether the text holds U+0130 or the Kelvin sign U+212A, the two characters that lower-case
/// to ASCII letters ("i" and a combining dot, "k").
inline bool holdsAsciiLowering(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0) return true;
        if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
            static_cast<unsigned char>(text[i + 2]) == 0xAA)
            return true;
    }
    return false;
}

inline bool isAsciiText(std::string_view text) noexcept {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

/// The longest run of ASCII bytes in the marker (the last of equal length: word endings tell
/// more than stems).
inline std::string_view longestAsciiRun(std::string_view marker) noexcept {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= marker.size(); ++i) {
        if (i < marker.size() && static_cast<unsigned char>(marker[i]) < 0x80) continue;
        if (i > start && i - start >= best.size()) best = marker.substr(start, i - start);
        start = i + 1;
    }
    return best;
}

using Needle = MarkerNeedle;

/// The needle of a marker with non-ASCII bytes: its longest ASCII run with its borders (empty
/// bytes when it has no ASCII byte).
inline Needle needleOfNonAscii(std::string_view marker) noexcept {
    const std::string_view run = longestAsciiRun(marker);
    if (run.empty()) return {};
    return {run, run.data() > marker.data(), run.data() + run.size() < marker.data() + marker.size()};
}

/// Whether the text, folded to ASCII lower case byte by byte, holds `needle` with its borders.
inline bool foldedFind(std::string_view text, const Needle& needle) noexcept {
    const std::string_view bytes = needle.bytes;
    if (text.size() < needle.span()) return false;
    const char head = bytes[0];
    const char headUpper = head >= 'a' && head <= 'z' ? static_cast<char>(head - 'a' + 'A') : head;
    const std::size_t first = needle.before ? 1 : 0;
    for (std::size_t i = first; i + bytes.size() + (needle.after ? 1 : 0) <= text.size(); ++i) {
        if (text[i] != head && text[i] != headUpper) continue;
        if (needle.before && static_cast<unsigned char>(text[i - 1]) < 0x80) continue;
        if (needle.after && static_cast<unsigned char>(text[i + bytes.size()]) < 0x80) continue;
        std::size_t j = 0;
        for (; j < bytes.size(); ++j) {
            char a = text[i + j];
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            if (a != bytes[j]) break;
        }
        if (j == bytes.size()) return true;
    }
    return false;
}

}  // namespace detail

/// Whether the text may hold `marker` once lower-cased. Lower-casing makes ASCII bytes only from
/// ASCII letters, and from two other characters: U+0130 (to "i" and a combining dot) and the
/// Kelvin sign U+212A (to "k"); every other character lower-cases to non-ASCII bytes, so an ASCII
/// run of the lowered text is the same run of the typed text folded to lower case. Hence:
/// - an ASCII marker is searched ASCII-case-insensitively in the text as typed (exact), and the
///   answer is true when the text holds one of those two characters;
/// - a marker with non-ASCII bytes in a text with non-ASCII bytes is answered by its longest ASCII
///   run the same way (the marker cannot be there without it), true when it has none; in ASCII
///   text it is never found.
/// Lets a tagger refuse a span without its marker words before it allocates.
/// (A span handed out by the span search is answered from the sentence's index; see
/// SentenceIndex.hpp.)
inline bool mayContain(std::string_view text, std::string_view marker) {
    if (marker.empty()) return true;
    const SentenceIndex* index = SentenceIndex::current();
    const bool indexed = index != nullptr && index->holds(text);
    const bool asciiText = indexed ? !index->hasNonAscii(text) : detail::isAsciiText(text);
    if (!asciiText && (indexed ? index->hasAsciiLowering(text) : detail::holdsAsciiLowering(text))) return true;
    detail::Needle needle{marker};
    if (!detail::isAsciiText(marker)) {
        if (asciiText) return false;
        needle = detail::needleOfNonAscii(marker);
        if (needle.bytes.empty()) return true;
    }
    return indexed ? index->foldedHolds(text, needle) : detail::foldedFind(text, needle);
}

/// Whether the text may hold any of the markers once lower-cased: `mayContain` for each, the text
/// read once (folded to ASCII lower case on the stack) however many markers there are.
inline bool mayContainAny(std::string_view text, std::span<const std::string_view> markers) {
    constexpr std::size_t kFolded = 512;
    const SentenceIndex* index = SentenceIndex::current();
    if (index != nullptr && index->holds(text)) {
        for (const std::string_view marker : markers)
            if (mayContain(text, marker)) return true;
        return false;
    }
    const bool asciiText = detail::isAsciiText(text);
    if (!asciiText && detail::holdsAsciiLowering(text)) return markers.size() > 0;
    char buffer[kFolded];
    std::string longText;  // a text too long for the stack
    char* fold = buffer;
    if (text.size() > kFolded) {
        longText.resize(text.size());
        fold = longText.data();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        fold[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view folded(fold, text.size());
    for (const std::string_view marker : markers) {
        if (marker.empty()) return true;
        if (detail::isAsciiText(marker)) {
            if (folded.find(marker) != std::string_view::npos) return true;
            continue;
        }
        if (asciiText) continue;
        const detail::Needle needle = detail::needleOfNonAscii(marker);
        if (needle.bytes.empty() || detail::foldedFind(folded, needle)) return true;
    }
    return false;
}

inline bool mayContainAny(std::string_view text, std::initializer_list<std::string_view> markers) {
    return mayContainAny(text, std::span<const std::string_view>(markers.begin(), markers.size()));
}

/// Trims the span of White_Space and lower-cases it with the boundary map.
inline LoweredSpan lowerSpan(std::string_view span) { return lowerText(trim(span)); }

// ---------------------------------------------------------------------------------------------
// Words

/// The first word of a text in ASCII lower case, without allocating, so a tagger can refuse a span
/// that cannot start with one of its words. `known` is false when that word holds a non-ASCII
/// byte (full lower-casing could then make any ASCII word of it: the caller must not refuse);
/// a word longer than the buffer is known and given as "" (it is no table word).
struct FirstWord {
    bool known = true;
    std::string_view lowered;
    char buffer[24] = {};
};

namespace detail {

/// The word at [begin, end) of an indexed sentence as `readFirstWord` reads it.
inline void indexedWord(const SentenceIndex& index, std::pair<std::size_t, std::size_t> place, FirstWord& out) {
    const auto [begin, end] = place;
    if (index.hasNonAscii(begin, end)) {
        out.known = false;
        out.lowered = {};
        return;
    }
    out.known = true;
    out.lowered = end - begin > sizeof out.buffer ? std::string_view{} : index.folded(begin, end);
}

/// The index current on this thread when it holds the view and reads its words, else null.
inline const SentenceIndex* wordIndexFor(std::string_view text) noexcept {
    const SentenceIndex* index = SentenceIndex::current();
    return index != nullptr && index->readsWords() && index->holds(text) ? index : nullptr;
}

}  // namespace detail

inline void readFirstWord(std::string_view text, FirstWord& out) {
    if (const SentenceIndex* index = detail::wordIndexFor(text)) {
        detail::indexedWord(*index, index->firstWordOf(text), out);
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {  // skip White_Space
        const Utf8Char c = Utf8Cursor::decodeAt(text, i);
        if (!(c.wellFormed && isWhiteSpace(c.scalar))) break;
        i += c.length;
    }
    std::size_t n = 0;
    bool tooLong = false;
    for (; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
        if (b >= 0x80) {
            // A non-ASCII White_Space character ends the word; anything else is unknown.
            const Utf8Char c = Utf8Cursor::decodeAt(text, i);
            if (c.wellFormed && isWhiteSpace(c.scalar)) break;
            out.known = false;
            out.lowered = {};
            return;
        }
        if (n < sizeof out.buffer)
            out.buffer[n++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        else
            tooLong = true;
    }
    out.known = true;
    out.lowered = tooLong ? std::string_view{} : std::string_view(out.buffer, n);
}

/// The last word of a text, as `readFirstWord` gives the first.
inline void readLastWord(std::string_view text, FirstWord& out) {
    if (const SentenceIndex* index = detail::wordIndexFor(text)) {
        detail::indexedWord(*index, index->lastWordOf(text), out);
        return;
    }
    std::size_t end = text.size();
    // Trailing White_Space: ASCII here; a non-ASCII byte at the end leaves the word unknown.
    while (end > 0 && (text[end - 1] == ' ' || (text[end - 1] >= 0x09 && text[end - 1] <= 0x0D)))
        --end;
    std::size_t begin = end;
    while (begin > 0 && text[begin - 1] != ' ' && !(text[begin - 1] >= 0x09 && text[begin - 1] <= 0x0D)) {
        if (static_cast<unsigned char>(text[begin - 1]) >= 0x80) {
            out.known = false;
            out.lowered = {};
            return;
        }
        --begin;
    }
    readFirstWord(text.substr(begin, end - begin), out);
}

/// The words of the text, split at runs of White_Space, as views into it.
inline std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    words.reserve(8);
    Utf8Cursor cursor(text);
    std::size_t start = 0;
    bool inWord = false;
    while (!cursor.atEnd()) {
        const std::size_t at = cursor.offset();
        const auto byte = static_cast<unsigned char>(text[at]);
        bool space;
        if (byte < 0x80) {  // ASCII White_Space: tab to carriage return, and the space
            space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
            cursor = Utf8Cursor(text, at + 1);
        } else {
            const Utf8Char c = cursor.next();
            space = c.wellFormed && isWhiteSpace(c.scalar);
        }
        if (space && inWord) {
            words.push_back(text.substr(start, at - start));
            inWord = false;
        } else if (!space && !inWord) {
            start = at;
            inWord = true;
        }
    }
    if (inWord) words.push_back(text.substr(start));
    return words;
}

/// Calls `visit` with each word of the text (as `splitWords` cuts them) in order until it
/// returns false; false then, true when every word was visited. Allocates nothing.
template <class Visit>
bool everyWord(std::string_view text, Visit&& visit) {
    Utf8Cursor cursor(text);
    std::size_t start = 0;
    bool inWord = false;
    while (!cursor.atEnd()) {
        const std::size_t at = cursor.offset();
        const Utf8Char c = cursor.next();
        const bool space = c.wellFormed && isWhiteSpace(c.scalar);
        if (space && inWord) {
            if (!visit(text.substr(start, at - start))) return false;
            inWord = false;
        } else if (!space && !inWord) {
            start = at;
            inWord = true;
        }
    }
    return !inWord || visit(text.substr(start));
}

/// Whether every word of the text, lower-cased on its own, passes `test`; the words cut as
/// `everyWord` cuts them.
template <class Test>
bool everyLoweredWord(std::string_view text, Test&& test) {
    std::string word;
    return everyWord(text, [&](std::string_view typed) {
        word = platform::text::lowercased(typed);
        return test(std::string_view(word));
    });
}

namespace detail {

/// Whether every word of a span of the indexed sentence passes `answer` (called with a word's
/// place). The words before the last one are whole words of the sentence (the first may be the
/// end of one): the first failing one from the span's start is found once per start and kept
/// under `test`. The last word may be cut by the span's end and is asked on its own.
template <class Answer>
bool everyWordOfSpan(const SentenceIndex& index, std::string_view text, std::uint32_t test, Answer answer) {
    const auto start = static_cast<std::size_t>(text.data() - index.text().data());
    const auto last = index.lastWordOf(text);
    if (last.first == last.second) return true;
    if (last.first > start) {
        std::int64_t failing = index.rememberedOffset(test, start);
        if (failing < 0) {
            const std::string_view whole = index.text();
            std::size_t word = start;
            failing = static_cast<std::int64_t>(whole.size());
            while (word < whole.size()) {
                const auto place = index.firstWordOf(whole.substr(word));
                if (place.first == place.second) break;
                if (!answer(place)) {
                    failing = static_cast<std::int64_t>(place.first);
                    break;
                }
                word = place.second;
            }
            index.rememberOffset(test, start, static_cast<std::size_t>(failing));
        }
        if (static_cast<std::size_t>(failing) < last.first) return false;
    }
    return answer(last);
}

}  // namespace detail

/// A test of a text's first or last word (as `readFirstWord` and `readLastWord` read it) that a
/// tagger uses to refuse a span. In a span search the answer is kept per place of the word in the
/// sentence: the search asks a chain about up to 16 spans that begin with the same word, and as
/// many that end with the same word. The test must depend on the word alone. Made once per test
/// (a function-local static).
class WordGate {
public:
    using Test = bool (*)(const FirstWord& word);
    explicit WordGate(Test test) noexcept : test_(test), id_(SentenceIndex::newTest()) {}

    /// The test of the text's first word.
    bool first(std::string_view text) const { return ask<false>(text); }
    /// The test of the text's last word.
    bool last(std::string_view text) const { return ask<true>(text); }

    /// Whether every word of a span of the sentence being searched passes the test; true for any
    /// other text. For a tagger whose every reading is made of words that pass (its vocabulary), so
    /// that a span holding another word is refused before it is read; outside a span search the
    /// reading itself refuses it.
    bool every(std::string_view text) const {
        const SentenceIndex* index = detail::wordIndexFor(text);
        if (index == nullptr) return true;
        return detail::everyWordOfSpan(*index, text, id_, [&](auto place) { return answer(*index, place); });
    }

private:
    [[gnu::always_inline]] bool answer(const SentenceIndex& index, std::pair<std::size_t, std::size_t> place) const {
        if (const int known = index.remembered(id_, place.first, place.second); known >= 0) return known != 0;
        FirstWord word;
        detail::indexedWord(index, place, word);
        const bool answer = test_(word);
        index.remember(id_, place.first, place.second, answer);
        return answer;
    }

    template <bool Last>
    bool ask(std::string_view text) const {
        const SentenceIndex* index = detail::wordIndexFor(text);
        if (index == nullptr) {
            FirstWord word;
            if (Last) readLastWord(text, word);
            else readFirstWord(text, word);
            return test_(word);
        }
        return answer(*index, Last ? index->lastWordOf(text) : index->firstWordOf(text));
    }

    Test test_;
    std::uint32_t id_;
};

/// A test of one word as typed (a view into the text being read), kept per place of the word
/// while a span search runs, as `WordGate` keeps its answers. The test must depend on the word's
/// bytes alone.
class WordTest {
public:
    using Test = bool (*)(std::string_view word);
    explicit WordTest(Test test) noexcept : test_(test), id_(SentenceIndex::newTest()) {}

    bool operator()(std::string_view word) const {
        const SentenceIndex* index = SentenceIndex::current();
        if (index == nullptr || !index->holds(word)) return test_(word);
        const auto begin = static_cast<std::size_t>(word.data() - index->text().data());
        return answer(*index, {begin, begin + word.size()});
    }

    /// Whether the last word of a span of the sentence being searched passes; true for any other
    /// text (the tagger's reading decides).
    bool last(std::string_view text) const {
        const SentenceIndex* index = detail::wordIndexFor(text);
        if (index == nullptr) return true;
        const auto place = index->lastWordOf(text);
        return place.first == place.second || answer(*index, place);
    }

    /// Whether every word of the text passes, the words cut at White_Space as `everyWord` cuts
    /// them. In a span search the first failing word from the span's start is found once per start.
    bool every(std::string_view text) const {
        const SentenceIndex* index = detail::wordIndexFor(text);
        if (index == nullptr) return everyWord(text, [this](std::string_view word) { return test_(word); });
        return detail::everyWordOfSpan(*index, text, id_, [&](auto place) { return answer(*index, place); });
    }

private:

    bool answer(const SentenceIndex& index, std::pair<std::size_t, std::size_t> place) const {
        if (const int known = index.remembered(id_, place.first, place.second); known >= 0) return known != 0;
        const bool answer = test_(index.text().substr(place.first, place.second - place.first));
        index.remember(id_, place.first, place.second, answer);
        return answer;
    }

    Test test_;
    std::uint32_t id_;
};

/// Whether a first word may open one of the names of a table of (name, written) pairs whose
/// name is a whole text: unknown, too long to tell, or the first word of a name.
template <class Table>
bool mayOpenName(const FirstWord& first, const Table& names) {
    if (!first.known || first.lowered.empty()) return true;
    for (const auto& entry : names)
        if (entry.first.substr(0, entry.first.find(' ')) == first.lowered) return true;
    return false;
}

/// The value the first row of a table of (word, value) rows (pairs or `WordValue`) that holds the
/// word gives it, or none.
template <class Table>
auto rowValue(const Table& rows, std::string_view word) {
    using Row = typename Table::value_type;
    using Value = decltype([](const Row& row) {
        const auto& [spoken, value] = row;
        return value;
    }(std::declval<const Row&>()));
    for (const auto& [spoken, value] : rows)
        if (spoken == word) return std::optional<Value>(value);
    return std::optional<Value>();
}

/// The markers of a table's spoken forms (each row's `spoken` member, or the first of a pair).
template <class Table>
MarkerSet spokenMarkers(const Table& rows) {
    std::vector<std::string_view> spoken;
    spoken.reserve(rows.size());
    for (const auto& row : rows) {
        if constexpr (requires { row.spoken; }) spoken.push_back(row.spoken);
        else spoken.push_back(row.first);
    }
    return MarkerSet(spoken);
}

/// The reading of a tagger whose every expression is one whole name of a table of (spoken,
/// written) pairs (punctuation marks, titles): the written form of the name the text is once
/// lower-cased and trimmed, or none.
template <class Table>
std::optional<std::string> wholeName(std::string_view text, const Table& names) {
    const std::string lowered = platform::text::lowercased(text);
    if (const auto written = rowValue(names, trim(lowered))) return std::string(*written);
    return std::nullopt;
}

/// `wholeName` behind a gate that refuses a text whose first word opens none of the names.
template <const auto& Names>
std::optional<std::string> gatedWholeName(std::string_view text) {
    static const WordGate opens{[](const FirstWord& first) { return mayOpenName(first, Names); }};
    if (!opens.first(text)) return std::nullopt;
    return wholeName(text, Names);
}

/// The words joined with single spaces.
inline std::string joinWords(const std::vector<std::string_view>& words, std::size_t from = 0,
                             std::size_t to = static_cast<std::size_t>(-1)) {
    std::string out;
    if (to > words.size()) to = words.size();
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out.push_back(' ');
        out.append(words[i]);
    }
    return out;
}

/// The value a table gives a word, or none.
template <class Map>
auto lookup(const Map& map, std::string_view word) -> std::optional<typename Map::mapped_type> {
    const auto it = map.find(word);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

/// The value the first table gives a word, else the value the second one gives it, or none.
template <class First, class Second>
auto lookupEither(const First& first, const Second& second, std::string_view word) {
    auto value = lookup(first, word);
    if (!value) value = lookup(second, word);
    return value;
}

/// A row of a table of number words: a word and the number it stands for.
struct WordValue {
    std::string_view word;
    std::int64_t value;
};

/// The digits a table of (word, digit) pairs gives each word in turn, or none when a word is not
/// in the table.
template <class Table>
std::optional<std::string> digitsOfWords(const Table& digits, std::span<const std::string_view> words) {
    std::string out;
    out.reserve(words.size());
    for (const std::string_view w : words) {
        const auto digit = rowValue(digits, w);
        if (!digit) return std::nullopt;
        out.push_back(*digit);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Checked arithmetic

inline std::optional<__int128> checkedAdd(__int128 a, __int128 b) noexcept {
    __int128 r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<__int128> checkedMul(__int128 a, __int128 b) noexcept {
    __int128 r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

/// The value as a 64-bit integer, or none when it does not fit (never its low bits).
inline std::optional<std::int64_t> narrow64(__int128 value) noexcept {
    if (value > static_cast<__int128>(INT64_MAX) || value < static_cast<__int128>(INT64_MIN))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

/// Reads a string of ASCII digits as a decimal number; none when empty, not all digits, or too
/// large for a 128-bit signed integer.
inline std::optional<__int128> parseDigits(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    __int128 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto times = checkedMul(value, 10);
        if (!times) return std::nullopt;
        const auto plus = checkedAdd(*times, c - '0');
        if (!plus) return std::nullopt;
        value = *plus;
    }
    return value;
}

// The steps of the German and French cardinal readers, each on a running sum in place and false
// on overflow (the reading then fails).

/// `value` plus `add`.
inline bool addInPlace(__int128& value, __int128 add) noexcept { return !__builtin_add_overflow(value, add, &value); }

/// `total` plus group × scale (a group of 0 or 1 counts once: "tausend", "mille").
inline bool addScaledGroup(__int128& total, __int128 group, __int128 scale) noexcept {
    const auto product = checkedMul(group <= 1 ? 1 : group, scale);
    return product && addInPlace(total, *product);
}

/// The group so far times a hundred ("hundert", "cent" first stand for 100).
inline bool timesHundred(__int128& group) noexcept {
    if (group == 0) {
        group = 100;
        return true;
    }
    return !__builtin_mul_overflow(group, 100, &group);
}

/// 10 to the power `n` (0 to 38).
constexpr __int128 pow10(int n) {
    __int128 v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Digit writers

/// The value in plain decimal digits, "-" in front of a negative value.
inline std::string writeDigits(__int128 value) {
    char buffer[48];
    std::size_t n = 0;
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so the most negative value is written correctly.
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(0) -
                                                 static_cast<unsigned __int128>(value)
                                           : static_cast<unsigned __int128>(value);
    do {
        buffer[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    std::string out;
    out.reserve(n + 1);
    if (negative) out.push_back('-');
    while (n > 0) out.push_back(buffer[--n]);
    return out;
}

/// A spoken cardinal in digits: the words after a leading `minus` (or `otherMinus`), each with its
/// space ("minus "), read by `read`, '-' in front when one was there; none when the words do not
/// read.
template <class Read>
[[gnu::always_inline]] inline std::optional<std::string> signedCardinalDigits(std::string_view text,
                                                                              std::string_view minus,
                                                                              std::string_view otherMinus,
                                                                              Read read) {
    bool negative = false;
    if (text.starts_with(minus)) {
        text.remove_prefix(minus.size());
        negative = true;
    } else if (!otherMinus.empty() && text.starts_with(otherMinus)) {
        text.remove_prefix(otherMinus.size());
        negative = true;
    }
    const auto value = read(text);
    if (!value) return std::nullopt;
    return negative ? "-" + writeDigits(*value) : writeDigits(*value);
}

/// The value in decimal digits with `separator` before each group of three from four digits on
/// ("1 200", "-12 345 678" with a space, as French writes them).
inline std::string writeDigitsGrouped(__int128 value, std::string_view separator = " ") {
    const std::string plain = writeDigits(value);
    const std::size_t sign = plain[0] == '-' ? 1 : 0;
    const std::size_t digits = plain.size() - sign;
    if (digits < 4) return plain;
    std::string out(plain.substr(0, sign));
    for (std::size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) out.append(separator);
        out.push_back(plain[sign + i]);
    }
    return out;
}

}  // namespace wordshaper::itn
