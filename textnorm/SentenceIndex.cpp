/*
 * Reads a sentence once into lookup tables, so that marker filters and word counts answer for any
 * span of it without rescanning. The constructor builds the ASCII-lower-cased copy, prefix counts
 * of non-ASCII bytes, the places of the characters listed in asciiLowering_, and the word-boundary
 * tables. It then stamps the thread's memo with a fresh search number and makes itself the
 * thread's current index, which the destructor undoes. placesOf finds and caches a needle's places
 * in the folded text; foldedHolds and makeSetEnds answer from those places. The MarkerSet
 * constructor sorts its markers into the needle kinds that SentenceIndex::mayAppearIn reads.
 */
#include "textnorm/SentenceIndex.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "textnorm/itn/Common.hpp"

namespace wordshaper {

namespace {

// A set's id picks its slot in every index's setEnds_; test numbers go into memo keys. Both
// counters are atomic because sets and tests may be made on any thread.
std::atomic<std::size_t> nextMarkerSetId{0};
std::atomic<std::uint32_t> nextTestId{0};

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// markers_ holds the views, not the bytes, so the marker strings must outlive the set.
MarkerSet::MarkerSet(std::span<const std::string_view> markers)
    : markers_(markers.begin(), markers.end()), id_(nextMarkerSetId.fetch_add(1)) {
    for (const std::string_view marker : markers_) {
        if (marker.empty()) {
            always_ = true;
        } else if (isAscii(marker)) {
            asciiNeedles_.push_back({marker});
        } else {
            // A non-ASCII marker is reduced to one needle; an empty needle means any text with
            // non-ASCII bytes may hold the marker.
            const MarkerNeedle needle = itn::detail::needleOfNonAscii(marker);
            if (needle.bytes.empty()) alwaysInNonAscii_ = true;
            else nonAsciiNeedles_.push_back(needle);
        }
    }
}

bool MarkerSet::mayAppearInText(std::string_view text) const { return itn::mayContainAny(text, markers_); }

SentenceIndex::SentenceIndex(std::string_view text)
    : text_(text), folded_(text), wordEnd_(text.size() + 1), wordBegin_(text.size() + 1),
      nonAsciiBefore_(text.size() + 1, 0), previous_(current_) {
    // Folding only ASCII keeps folded_ the same length as text_, so an offset found in folded_ is
    // also an offset in text_.
    for (char& c : folded_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // nonAsciiBefore_[i] counts bytes at or above 0x80 in [0, i), so a range holds one exactly
        // when its two end counts differ. For "a" followed by one two-byte character the counts
        // are 0, 0, 1, 2.
        nonAsciiBefore_[i + 1] = nonAsciiBefore_[i] + (b >= 0x80 ? 1 : 0);
        if (b == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0)
            asciiLowering_.emplace_back(i, i + 2);
        if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
            static_cast<unsigned char>(text[i + 2]) == 0xAA)
            asciiLowering_.emplace_back(i, i + 3);
        // Only a non-ASCII byte can start non-ASCII White_Space; after the first one is found,
        // readsWords_ is false and no more decoding is done.
        if (b >= 0x80 && readsWords_) {
            const itn::Utf8Char c = itn::Utf8Cursor::decodeAt(text, i);
            if (c.wellFormed && isWhiteSpace(c.scalar)) readsWords_ = false;
        }
    }
    const std::size_t n = text.size();
    wordEnd_[n] = static_cast<std::uint32_t>(n);
    // Example "ab cd": wordEnd_ is 2,2,2,5,5,5, giving the first ASCII space at or after each
    // offset, or n.
    for (std::size_t i = n; i-- > 0;)
        wordEnd_[i] = isAsciiSpace(text[i]) ? static_cast<std::uint32_t>(i) : wordEnd_[i + 1];
    wordBegin_[0] = 0;
    // For "ab cd", wordBegin_ is 0,0,0,3,3,3, giving the offset just after the last space before
    // each offset.
    for (std::size_t k = 1; k <= n; ++k)
        wordBegin_[k] = isAsciiSpace(text[k - 1]) ? static_cast<std::uint32_t>(k) : wordBegin_[k - 1];
    wordStartsBefore_.assign(n + 1, 0);
    // A word starts at a non-space byte that begins the text or follows a space; for "ab cd" this
    // gives 0,1,1,1,2,2.
    for (std::size_t i = 0; i < n; ++i)
        wordStartsBefore_[i + 1] =
            wordStartsBefore_[i] + (!isAsciiSpace(text[i]) && (i == 0 || isAsciiSpace(text[i - 1])) ? 1 : 0);
    memo_ = &threadMemo();
    if (memo_->answers.empty()) {
        memo_->answers.assign(kMemoSlots, 0);
        memo_->offsets.assign(kMemoSlots, 0);
        memo_->answerSearch.assign(kMemoSlots, 0);
        memo_->offsetSearch.assign(kMemoSlots, 0);
    }
    // Slots keep the number of the search that wrote them, so bumping the number drops every older
    // answer without clearing the table. On wraparound the old stamps could match again, so they
    // are zeroed; search_ is never 0.
    if (++memo_->searches == 0) {  // the marks wrapped around: forget them all
        std::fill(memo_->answerSearch.begin(), memo_->answerSearch.end(), 0);
        std::fill(memo_->offsetSearch.begin(), memo_->offsetSearch.end(), 0);
        memo_->searches = 1;
    }
    search_ = memo_->searches;
    current_ = this;
}

// The index comes back to the one that was current before, so indexes on one thread must be
// destroyed in reverse order of creation.
SentenceIndex::~SentenceIndex() { current_ = previous_; }

bool SentenceIndex::hasNonAscii(std::string_view view) const noexcept {
    const auto begin = static_cast<std::size_t>(view.data() - text_.data());
    return nonAsciiBefore_[begin + view.size()] != nonAsciiBefore_[begin];
}

bool SentenceIndex::hasAsciiLowering(std::string_view view) const noexcept {
    const auto begin = static_cast<std::size_t>(view.data() - text_.data());
    const std::size_t end = begin + view.size();
    // This is a linear scan, and it is true only when a whole occurrence lies inside the view.
    for (const auto& [first, last] : asciiLowering_)
        if (first >= begin && last <= end) return true;
    return false;
}

std::uint32_t SentenceIndex::newTest() noexcept { return nextTestId.fetch_add(1); }

SentenceIndex::Memo& SentenceIndex::threadMemo() {
    thread_local Memo memo;
    return memo;
}

// The lookup order is: the recent slot by address, then the map by address, then a scan by bytes.
// Each hit is checked with same because an address may later hold other bytes.
const std::vector<std::uint32_t>& SentenceIndex::placesOf(const MarkerNeedle& needle) const {
    const NeedleKey key{needle.bytes.data(), needle.bytes.size(), needle.before, needle.after};
    const auto same = [&](const Places& places) {
        return places.needle == needle.bytes && places.before == needle.before && places.after == needle.after;
    };
    // A few needles asked last, by address, before the table.
    const std::size_t slot =
        ((reinterpret_cast<std::uintptr_t>(key.data) >> 2) ^ key.size) & (recentNeedles_.size() - 1);
    if (const auto& [recentKey, recentPlaces] = recentNeedles_[slot];
        recentPlaces != nullptr && recentKey == key && same(*recentPlaces))
        return recentPlaces->offsets;
    if (const auto it = byAddress_.find(key); it != byAddress_.end() && same(*it->second)) {
        recentNeedles_[slot] = {key, it->second};
        return it->second->offsets;
    }
    const Places* found = nullptr;
    for (const auto& places : places_)
        if (same(*places)) found = places.get();
    if (found == nullptr) {
        auto places = std::make_unique<Places>();
        places->needle = std::string(needle.bytes);
        places->before = needle.before;
        places->after = needle.after;
        const std::string_view bytes = needle.bytes;
        // Searching again from at + 1 keeps overlapping places, in ascending order: "aa" in "aaa"
        // gives 0 and 1.
        for (std::size_t at = folded_.find(bytes); at != std::string::npos; at = folded_.find(bytes, at + 1)) {
            // A border needs a non-ASCII neighbouring byte, so a bordered needle that touches the
            // text's edge has no place there.
            if (needle.before && (at == 0 || static_cast<unsigned char>(folded_[at - 1]) < 0x80)) continue;
            if (needle.after && (at + bytes.size() >= folded_.size() ||
                                 static_cast<unsigned char>(folded_[at + bytes.size()]) < 0x80))
                continue;
            // The offset steps back over the leading border, so each place spans span() bytes from
            // its offset.
            places->offsets.push_back(static_cast<std::uint32_t>(at - (needle.before ? 1 : 0)));
        }
        found = places.get();
        // Each Places is owned through unique_ptr, so the pointers in byAddress_ and
        // recentNeedles_ stay valid while places_ grows.
        places_.push_back(std::move(places));
    }
    byAddress_.insert_or_assign(key, found);
    recentNeedles_[slot] = {key, found};
    return found->offsets;
}

bool SentenceIndex::foldedHolds(std::string_view view, const MarkerNeedle& needle) const {
    const auto begin = static_cast<std::size_t>(view.data() - text_.data());
    const std::size_t end = begin + view.size();
    const auto& places = placesOf(needle);
    // The first place at or after the view's start ends first.
    const auto it = std::lower_bound(places.begin(), places.end(), static_cast<std::uint32_t>(begin));
    return it != places.end() && *it + needle.span() <= end;
}

const SentenceIndex::SetEnds& SentenceIndex::makeSetEnds(const MarkerSet& set) const {
    if (setEnds_.size() <= set.id_) setEnds_.resize(set.id_ + 1);
    SetEnds& ends = setEnds_[set.id_];
    if (!ends.made) {
        constexpr auto none = std::numeric_limits<std::uint32_t>::max();
        // The none value, being the maximum, loses every min, so an offset with no place never
        // looks like an end.
        ends.ascii.assign(text_.size() + 1, none);
        for (const MarkerNeedle& needle : set.asciiNeedles_)
            for (const std::uint32_t at : placesOf(needle))
                ends.ascii[at] = std::min(ends.ascii[at], static_cast<std::uint32_t>(at + needle.span()));
        ends.all = ends.ascii;
        for (const MarkerNeedle& needle : set.nonAsciiNeedles_)
            for (const std::uint32_t at : placesOf(needle))
                ends.all[at] = std::min(ends.all[at], static_cast<std::uint32_t>(at + needle.span()));
        // The suffix minimum makes each entry the least end of any place starting at or after that
        // offset. With places [2,5) and [4,6), offsets 0–2 get 5, offsets 3–4 get 6, and later
        // offsets get none.
        for (std::size_t i = text_.size(); i-- > 0;) {
            ends.ascii[i] = std::min(ends.ascii[i], ends.ascii[i + 1]);
            ends.all[i] = std::min(ends.all[i], ends.all[i + 1]);
        }
        ends.made = true;
    }
    return ends;
}

}  // namespace wordshaper
