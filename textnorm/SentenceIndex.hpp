#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wordshaper {

/// The sentence a span search runs on, read once so that the taggers' marker filters answer for a
/// span without reading it again.
///
/// The span search hands every tagger a view into one text (the tokens joined by their
/// separators) and makes that text's index current on its thread for the duration of the search.
/// `mayContainAny` (itn/Common.hpp) then answers for a view inside that text from the index: the
/// text folded to ASCII lower case once, where each marker's places are found once per sentence,
/// and counts of the bytes that decide the answer. The answers are those of the plain search on
/// the span itself; only the work differs. A view outside the text (a tagger's own string) takes
/// the plain search.
class SentenceIndex {
public:
    explicit SentenceIndex(std::string_view text);
    ~SentenceIndex();

    SentenceIndex(const SentenceIndex&) = delete;
    SentenceIndex& operator=(const SentenceIndex&) = delete;

    /// The index current on this thread, or null.
    static const SentenceIndex* current() noexcept;

    /// Whether `view` lies inside the indexed text (the same bytes, not a copy).
    bool holds(std::string_view view) const noexcept {
        return !text_.empty() && view.data() >= text_.data() &&
               view.data() + view.size() <= text_.data() + text_.size();
    }

    /// Whether the view (which `holds`) has a byte at or above 0x80.
    bool hasNonAscii(std::string_view view) const noexcept;
    /// Whether the view (which `holds`) holds U+0130 or U+212A whole.
    bool hasAsciiLowering(std::string_view view) const noexcept;
    /// Whether the view (which `holds`), folded to ASCII lower case, holds `needle` (ASCII, not
    /// empty).
    bool foldedHolds(std::string_view view, std::string_view needle) const;

private:
    const std::vector<std::uint32_t>& placesOf(std::string_view needle) const;

    std::string_view text_;
    std::string folded_;
    std::vector<std::uint32_t> nonAsciiBefore_;  // non-ASCII bytes before each offset
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asciiLowering_;  // [begin, end) of U+0130, U+212A
    // Places of each needle asked for, keyed by the needle's bytes (markers are few and short).
    mutable std::vector<std::pair<std::string, std::vector<std::uint32_t>>> places_;
    const SentenceIndex* previous_;
};

}  // namespace wordshaper
