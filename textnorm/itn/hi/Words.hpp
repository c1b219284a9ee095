#pragma once

// Helpers shared by the Hindi rewriters: the words of a text (split at White_Space), word classes
// of the number reader, multi-word form matching and the output pieces joined by single spaces.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/hi/Cardinal.hpp"

namespace wordshaper::itn::hi {

using Words = std::vector<std::string_view>;

/// A number word, a scale word or a modifier.
inline bool isNumberLike(std::string_view word) noexcept { return cardinal::is_number_like(word); }

/// The words of the text, split at runs of White_Space, as `splitWords` gives them; faster on
/// Devanagari text: only the lead bytes that can begin a non-ASCII White_Space character (C2, E1,
/// E2, E3) are decoded, every other byte is stepped over (a continuation byte never is such a lead
/// byte, so no character is misread).
inline Words hindiWords(std::string_view text) {
    Words words;
    words.reserve(text.size() / 8 + 1);
    std::size_t start = 0;
    bool inWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        bool space = false;
        std::size_t length = 1;
        if (b < 0x80) {
            space = b == ' ' || (b >= 0x09 && b <= 0x0D);
        } else if (b == 0xC2 || (b >= 0xE1 && b <= 0xE3)) {
            const Utf8Char c = Utf8Cursor::decodeAt(text, i);
            space = c.wellFormed && isWhiteSpace(c.scalar);
            length = c.length;
        }
        if (space && inWord) {
            words.push_back(text.substr(start, i - start));
            inWord = false;
        } else if (!space && !inWord) {
            start = i;
            inWord = true;
        }
        i += length;
    }
    if (inWord) words.push_back(text.substr(start));
    return words;
}

/// A number word whose value is 0 to 9.
inline bool isDigitWord(std::string_view word) noexcept {
    const auto v = cardinal::word_to_value(word);
    return v && *v <= 9;
}

/// Whether the text is not empty and holds only Devanagari digits (U+0966..U+096F).
inline bool isAllDevanagariDigits(std::string_view text) noexcept {
    if (text.empty() || text.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (text[i] != '\xE0' || text[i + 1] != '\xA5' || static_cast<unsigned char>(text[i + 2]) < 0xA6 ||
            static_cast<unsigned char>(text[i + 2]) > 0xAF)
            return false;
    }
    return true;
}

/// The end of the run of words from `start` that satisfy `pred`, at most `cap` words long.
template <class Pred>
std::size_t runEnd(const Words& words, std::size_t start, std::size_t cap, Pred pred) {
    const std::size_t limit = std::min(words.size(), start + cap);
    std::size_t end = start;
    while (end < limit && pred(words[end])) ++end;
    return end;
}

/// Whether the words from `at` on equal the words of `form` (split at single spaces).
inline bool matchesForm(const Words& words, std::size_t at, std::string_view form) noexcept {
    std::size_t k = at;
    while (true) {
        const std::size_t space = form.find(' ');
        const std::string_view head = form.substr(0, space);
        if (k >= words.size() || words[k] != head) return false;
        ++k;
        if (space == std::string_view::npos) return true;
        form.remove_prefix(space + 1);
    }
}

/// The number of words of a form.
inline std::size_t formWords(std::string_view form) noexcept {
    return static_cast<std::size_t>(std::count(form.begin(), form.end(), ' ')) + 1;
}

/// The rewriters' output: pieces joined by single spaces, written straight into one string. The
/// last pieces may be taken back.
class Pieces {
public:
    explicit Pieces(std::size_t sizeHint) { out_.reserve(sizeHint + 16); }

    void add(std::string_view piece) {
        if (!starts_.empty()) out_.push_back(' ');
        starts_.push_back(out_.size());
        out_.append(piece);
    }

    std::size_t size() const noexcept { return starts_.size(); }

    /// The last piece; empty when there is none.
    std::string_view last() const noexcept {
        if (starts_.empty()) return {};
        return std::string_view(out_).substr(starts_.back());
    }

    /// Removes the last `count` pieces.
    void takeBack(std::size_t count) {
        if (count == 0) return;
        const std::size_t first = starts_.size() - count;
        const std::size_t cut = first == 0 ? 0 : starts_[first] - 1;
        out_.resize(cut);
        starts_.resize(first);
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::vector<std::size_t> starts_;
};

/// The walk every rewriter makes over a text's words: `step(words, i, out)` writes the rewrite of
/// the words from `i` on to `out` and returns the index of the first word after them, or returns
/// `i` to leave that word as it is (it is then copied). A text without words comes back unchanged.
/// `Out` is `Pieces` or a type like it whose `addWord` copies a word.
template <class Out = Pieces, class Step>
std::string rewriteWords(std::string_view text, Step step) {
    const Words words = hindiWords(text);
    if (words.empty()) return std::string(text);
    Out out(text.size());
    std::size_t i = 0;
    while (i < words.size()) {
        const std::size_t next = step(words, i, out);
        if (next != i) {
            i = next;
        } else if constexpr (requires { out.addWord(words[i]); }) {
            out.addWord(words[i++]);
        } else {
            out.add(words[i++]);
        }
    }
    return out.take();
}

}  // namespace wordshaper::itn::hi
