#pragma once

#include <cstdint>
#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <unordered_map>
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
class SentenceIndex;

/// What a marker search looks for in the folded text: ASCII bytes, and for a run cut from a
/// marker with non-ASCII bytes, a non-ASCII byte right before and/or after it where the marker has
/// one (a non-ASCII character lowers to non-ASCII bytes and comes from non-ASCII bytes).
struct MarkerNeedle {
    std::string_view bytes;
    bool before = false;
    bool after = false;

    /// The bytes a place of the needle spans in the text, its bordering bytes included.
    std::size_t span() const noexcept { return bytes.size() + (before ? 1 : 0) + (after ? 1 : 0); }
};

/// A tagger's fixed list of marker words, asked as one: whether a text may hold any of them once
/// lower-cased, with exactly the answers of `mayContainAny` (itn/Common.hpp). For a span of the
/// sentence being searched the answer takes constant time: the sentence index finds the set's
/// places once per sentence. Made once per tagger (a function-local static).
class MarkerSet {
public:
    MarkerSet(std::initializer_list<std::string_view> markers)
        : MarkerSet(std::span<const std::string_view>(markers.begin(), markers.size())) {}
    explicit MarkerSet(std::span<const std::string_view> markers);

    /// Whether `text` may hold one of the markers once lower-cased.
    bool mayAppearIn(std::string_view text) const;
    /// The same for a text outside the sentence being searched.
    bool mayAppearInText(std::string_view text) const;

    std::span<const std::string_view> markers() const noexcept { return markers_; }

private:
    friend class SentenceIndex;

    std::vector<std::string_view> markers_;
    std::vector<MarkerNeedle> asciiNeedles_;     // the ASCII markers
    std::vector<MarkerNeedle> nonAsciiNeedles_;  // the longest ASCII run of each other marker
    bool alwaysInNonAscii_ = false;  // a marker without ASCII bytes: any non-ASCII text may hold it
    bool always_ = false;            // an empty marker
    std::size_t id_;
};

class SentenceIndex {
public:
    explicit SentenceIndex(std::string_view text);
    ~SentenceIndex();

    SentenceIndex(const SentenceIndex&) = delete;
    SentenceIndex& operator=(const SentenceIndex&) = delete;

    /// The index current on this thread, or null.
    static const SentenceIndex* current() noexcept { return current_; }

    /// Whether `view` lies inside the indexed text (the same bytes, not a copy).
    bool holds(std::string_view view) const noexcept {
        // Addresses compared as integers: the view may point anywhere.
        const auto begin = reinterpret_cast<std::uintptr_t>(text_.data());
        const auto at = reinterpret_cast<std::uintptr_t>(view.data());
        return !text_.empty() && at >= begin && at - begin <= text_.size() &&
               view.size() <= text_.size() - (at - begin);
    }

    /// Whether the view (which `holds`) has a byte at or above 0x80.
    bool hasNonAscii(std::string_view view) const noexcept;
    /// Whether the view (which `holds`) holds U+0130 or U+212A whole.
    bool hasAsciiLowering(std::string_view view) const noexcept;
    /// Whether the view (which `holds`), folded to ASCII lower case, holds `needle` (not empty)
    /// with its borders.
    bool foldedHolds(std::string_view view, const MarkerNeedle& needle) const;

    /// MarkerSet::mayAppearIn for a view inside the text.
    bool mayAppearIn(const MarkerSet& set, std::string_view view) const {
        if (set.always_) return true;
        const auto begin = static_cast<std::size_t>(view.data() - text_.data());
        const std::size_t end = begin + view.size();
        const bool nonAscii = hasNonAscii(begin, end);
        if (nonAscii && (set.alwaysInNonAscii_ || hasAsciiLowering(view))) return !set.markers_.empty();
        const SetEnds* ends = set.id_ < setEnds_.size() && setEnds_[set.id_].made ? &setEnds_[set.id_] : &makeSetEnds(set);
        return (nonAscii ? ends->all[begin] : ends->ascii[begin]) <= end;
    }

    /// Whether words are read from the index: the text holds no White_Space but ASCII (the span
    /// search's joined tokens never do), so a word ends at an ASCII space, tab or line break.
    bool readsWords() const noexcept { return readsWords_; }
    /// The first word of a view (which `holds`), after its leading White_Space: its offsets in the
    /// text (when `readsWords`).
    std::pair<std::size_t, std::size_t> firstWordOf(std::string_view view) const noexcept {
        std::size_t i = static_cast<std::size_t>(view.data() - text_.data());
        const std::size_t end = i + view.size();
        while (i < end && isAsciiSpace(text_[i])) ++i;
        return {i, std::min<std::size_t>(end, wordEnd_[i])};
    }
    /// The last word of a view (which `holds`), before its trailing White_Space (when `readsWords`).
    std::pair<std::size_t, std::size_t> lastWordOf(std::string_view view) const noexcept {
        const auto begin = static_cast<std::size_t>(view.data() - text_.data());
        std::size_t end = begin + view.size();
        while (end > begin && isAsciiSpace(text_[end - 1])) --end;
        return {std::max<std::size_t>(begin, wordBegin_[end]), end};
    }
    /// The number of words of a view (which `holds`; when `readsWords`).
    std::size_t wordsIn(std::string_view view) const noexcept {
        const auto begin = static_cast<std::size_t>(view.data() - text_.data());
        const std::size_t end = begin + view.size();
        if (begin == end) return 0;
        return (isAsciiSpace(text_[begin]) ? 0 : 1) + wordStartsBefore_[end] - wordStartsBefore_[begin + 1];
    }
    /// Whether a text is a span of the sentence being searched with more than `words` words; false
    /// for any other text, so a tagger may refuse a span by its length and read other texts whole.
    static bool spanHasMoreWordsThan(std::string_view text, std::size_t words) noexcept {
        const SentenceIndex* index = current();
        return index != nullptr && index->readsWords() && index->holds(text) && index->wordsIn(text) > words;
    }
    /// Whether [begin, end) of the text has a byte at or above 0x80.
    bool hasNonAscii(std::size_t begin, std::size_t end) const noexcept {
        return nonAsciiBefore_[end] != nonAsciiBefore_[begin];
    }
    /// [begin, end) of the text folded to ASCII lower case.
    std::string_view folded(std::size_t begin, std::size_t end) const noexcept {
        return std::string_view(folded_).substr(begin, end - begin);
    }
    std::string_view text() const noexcept { return text_; }

    /// The remembered answer of test `test` for the word at [begin, end) of the text: 0 or 1, or -1
    /// when not known. The answers are a small cache kept for the search: a newer answer may take
    /// the place of an older one, which is then asked again.
    int remembered(std::uint32_t test, std::size_t begin, std::size_t end) const noexcept {
        const std::uint64_t key = memoKey(test, begin, end);
        if (key == 0) return -1;
        const std::size_t slot = memoSlot(key);
        return memo_->answerSearch[slot] == search_ && (memo_->answers[slot] >> 1) == key
                   ? static_cast<int>(memo_->answers[slot] & 1)
                   : -1;
    }
    void remember(std::uint32_t test, std::size_t begin, std::size_t end, bool answer) const noexcept {
        const std::uint64_t key = memoKey(test, begin, end);
        if (key == 0) return;
        const std::size_t slot = memoSlot(key);
        memo_->answers[slot] = (key << 1) | (answer ? 1 : 0);
        memo_->answerSearch[slot] = search_;
    }
    /// A remembered offset for test `test` at `at` (below 2^24), or -1 when not known; kept as the
    /// answers are.
    std::int64_t rememberedOffset(std::uint32_t test, std::size_t at) const noexcept {
        const std::uint64_t key = offsetKey(test, at);
        if (key == 0) return -1;
        const std::size_t slot = memoSlot(key);
        return memo_->offsetSearch[slot] == search_ && (memo_->offsets[slot] >> 25) == key
                   ? static_cast<std::int64_t>(memo_->offsets[slot] & ((1u << 25) - 1))
                   : -1;
    }
    void rememberOffset(std::uint32_t test, std::size_t at, std::size_t offset) const noexcept {
        const std::uint64_t key = offsetKey(test, at);
        if (key == 0 || offset >= (1u << 25)) return;
        const std::size_t slot = memoSlot(key);
        memo_->offsets[slot] = (key << 25) | offset;
        memo_->offsetSearch[slot] = search_;
    }
    /// A new number for a remembered test (made once per test, a function-local static).
    static std::uint32_t newTest() noexcept;

private:
    /// Where the needle's places (borders included) start in the text.
    const std::vector<std::uint32_t>& placesOf(const MarkerNeedle& needle) const;

    // For each marker set asked about (by its id): for each offset, the least end of a place of
    // one of its ASCII needles starting there or later, and the same over all its needles.
    struct SetEnds {
        bool made = false;
        std::vector<std::uint32_t> ascii;
        std::vector<std::uint32_t> all;
    };
    mutable std::vector<SetEnds> setEnds_;
    const SetEnds& makeSetEnds(const MarkerSet& set) const;

    std::string_view text_;
    std::string folded_;
    bool readsWords_ = true;
    // For each offset: where the run of non-space bytes starting there ends, and where the run
    // ending there starts (spaces being ASCII White_Space).
    std::vector<std::uint32_t> wordEnd_;
    std::vector<std::uint32_t> wordBegin_;
    std::vector<std::uint32_t> wordStartsBefore_;  // words starting before each offset
    // Remembered word answers: a direct-mapped cache.
    static constexpr std::size_t kMemoSlots = 2048;
    static constexpr bool isAsciiSpace(char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
    /// The key of a test's answer for a word: never 0, or 0 when it cannot be kept.
    static std::uint64_t memoKey(std::uint32_t test, std::size_t begin, std::size_t end) noexcept {
        const std::size_t length = end - begin;
        if (test >= (1u << 14) || begin >= (1u << 24) || length >= (1u << 24)) return 0;
        return (std::uint64_t{1} << 62) | (std::uint64_t{test} << 48) | (std::uint64_t{begin} << 24) | length;
    }
    static std::uint64_t offsetKey(std::uint32_t test, std::size_t at) noexcept {
        if (test >= (1u << 14) || at >= (1u << 24)) return 0;
        return (std::uint64_t{1} << 38) | (std::uint64_t{test} << 24) | at;
    }
    static std::size_t memoSlot(std::uint64_t key) noexcept {
        // The high bits of the product depend on every bit of the key.
        return static_cast<std::size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull) >> 53) & (kMemoSlots - 1);
    }
    // The remembered answers live in a table of the thread, each slot marked with the search that
    // wrote it, so that a new search starts with none without clearing the table.
    struct Memo {
        std::vector<std::uint64_t> answers;  // key << 1 | answer
        std::vector<std::uint64_t> offsets;  // key << 25 | offset
        std::vector<std::uint32_t> answerSearch;
        std::vector<std::uint32_t> offsetSearch;
        std::uint32_t searches = 0;
    };
    static Memo& threadMemo();
    Memo* memo_;
    std::uint32_t search_;
    std::vector<std::uint32_t> nonAsciiBefore_;  // non-ASCII bytes before each offset
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asciiLowering_;  // [begin, end) of U+0130, U+212A
    // Places of each needle asked for. Needles are mostly the taggers' constant markers (or parts
    // of them), so they are looked up by address and length first (and the bytes compared, as an
    // address may be reused for other bytes), then by their bytes.
    struct NeedleKey {
        const char* data;
        std::size_t size;
        bool before;
        bool after;
        bool operator==(const NeedleKey&) const = default;
    };
    struct NeedleHash {
        std::size_t operator()(const NeedleKey& key) const noexcept {
            return std::hash<const char*>()(key.data) ^
                   ((key.size * 4 + (key.before ? 2 : 0) + (key.after ? 1 : 0)) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Places {
        std::string needle;
        bool before;
        bool after;
        std::vector<std::uint32_t> offsets;
    };
    mutable std::unordered_map<NeedleKey, const Places*, NeedleHash> byAddress_;
    mutable std::vector<std::unique_ptr<Places>> places_;
    mutable std::array<std::pair<NeedleKey, const Places*>, 64> recentNeedles_{};
    const SentenceIndex* previous_;
    static inline thread_local const SentenceIndex* current_ = nullptr;
};

inline bool MarkerSet::mayAppearIn(std::string_view text) const {
    const SentenceIndex* index = SentenceIndex::current();
    if (index != nullptr && index->holds(text)) return index->mayAppearIn(*this, text);
    return mayAppearInText(text);
}

}  // namespace wordshaper
